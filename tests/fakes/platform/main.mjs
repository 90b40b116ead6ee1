// Runs the fake platform as a child process of a test that is not written in
// JavaScript. The first line on standard output is {"url": ...}; then every
// line on standard input is one command, answered by one line:
//   {"cmd":"scenario","scenario":{...}}  -> {"ok":true}
//   {"cmd":"requests"}                   -> {"http":[...],"ws":[...]}
// The fake ends when standard input ends.
import fs from 'node:fs';
import readline from 'node:readline';
import { startFakePlatform } from './platform.mjs';

// --tls KEY CERT serves https and wss with that key and certificate.
const i = process.argv.indexOf('--tls');
const tls =
  i < 0 ? undefined : { key: fs.readFileSync(process.argv[i + 1]), cert: fs.readFileSync(process.argv[i + 2]) };
const fake = await startFakePlatform({ tls });
process.stdout.write(`${JSON.stringify({ url: fake.url })}\n`);

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let answer;
  try {
    const command = JSON.parse(line);
    if (command.cmd === 'scenario') {
      fake.setScenario(command.scenario);
      answer = { ok: true };
    } else if (command.cmd === 'requests') {
      answer = fake.requests();
    } else {
      answer = { error: `unknown command ${command.cmd}` };
    }
  } catch (e) {
    answer = { error: String(e) };
  }
  process.stdout.write(`${JSON.stringify(answer)}\n`);
});
lines.on('close', async () => {
  await fake.close();
  process.exit(0);
});
