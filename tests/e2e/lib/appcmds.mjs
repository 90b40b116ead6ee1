// Shared pieces of the app-command tests: the exact bytes of the output
// helpers, app folders on disk and small tar streams built by hand.
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';

export const ESC = '\x1b';
export const RESET = `${ESC}[0m`;
export const DIM = `${ESC}[2m`;
export const RED = `${ESC}[31m`;
export const GREEN = `${ESC}[32m`;
export const YELLOW = `${ESC}[33m`;

const taskLine = (symbol, msg) => `${symbol} ${msg}${DIM}${'.'.repeat(Math.max(0, 80 - msg.length))}${RESET}`;

// One progress line that starts and ends without sub-lines.
export const taskStart = (msg) => taskLine('⧖', msg);
export const taskOK = (msg) => `${taskStart(msg)}\r${taskLine(`${GREEN}✓${RESET}`, msg)}${GREEN}OK${RESET}\n`;
export const taskError = (msg) => `${taskStart(msg)}\r${taskLine(`${RED}✕${RESET}`, msg)}${RED}Error${RESET}\n`;
// The end of a progress line after sub-lines.
export const taskOKAfterLines = (msg) => `${taskLine(`${GREEN}✓${RESET}`, msg)}${GREEN}OK${RESET}\n`;
export const subLine = (prefix, text, first = false) => `${first ? '\n' : ''}${RESET}${DIM}${prefix}${RESET} ${text}\n`;
export const errorMessage = (header, details) =>
  `${RED}✕${RESET} ${RED}${header}${RESET}\n${YELLOW}${details}${details && !details.endsWith('\n') ? '\n' : ''}${RESET}`;
// The operation name of a recorded GraphQL request, from its document.
export const opName = (record) => /^(?:query|mutation) (\w+)/.exec(record.query ?? '')?.[1];
export const okLine = (text) => `${GREEN}${GREEN}✓${RESET}${RESET} ${text}\n`;

// A scenario of the fake platform in which every step of a deploy succeeds;
// `events` are the runs of the deploy-event subscription.
export function deployScenario({ graphql = {}, events, ...rest } = {}) {
  return {
    graphql: {
      app: { data: { id: 'app-1' } },
      appCreate: { data: { id: 'app-new' } },
      appVersionCreate: { data: { id: 'v-1' } },
      appVersionUploadURL: { data: { url: '{{base}}/storage/upload/v-1' } },
      appDeploy: { data: { id: 'dv-1' } },
      ...graphql,
    },
    subscriptions: { appDeployEvents: events },
    ...rest,
  };
}

export function tempDir(t, prefix = 'qv-app-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Writes files given as {relative path: content} below dir.
export function writeTree(dir, files) {
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), content);
  }
}

export function manifest({ name = 'My App', description = 'An app', exclude, deploy } = {}) {
  let text = `name = ${JSON.stringify(name)}\ndescription = ${JSON.stringify(description)}\n`;
  if (exclude) text += `exclude = [${exclude.map((p) => JSON.stringify(p)).join(', ')}]\n`;
  text += 'port = 8501\n\n[python]\n  library = "plotly"\n  version = "3.11"\n  app_file = "app.py"\n';
  text += '  requirements_file = "requirements.txt"\n';
  if (deploy) text += `\n[deploy]\n  organization = "${deploy.org}"\n  app = "${deploy.app}"\n`;
  return text;
}

// A ustar stream of the entries {name, type = '0', mode = 0o644, data = '', linkname = ''}.
export function tarStream(entries) {
  const blocks = [];
  for (const { name, type = '0', mode = 0o644, data = '', linkname = '' } of entries) {
    const body = Buffer.from(data);
    const h = Buffer.alloc(512);
    const put = (offset, size, text) => h.write(text, offset, size, 'latin1');
    const octal = (offset, size, n) => put(offset, size, n.toString(8).padStart(size - 1, '0') + '\0');
    put(0, 100, name);
    octal(100, 8, mode);
    octal(108, 8, 1000);
    octal(116, 8, 1000);
    octal(124, 12, type === '0' ? body.length : 0);
    octal(136, 12, 1700000000);
    h.fill(' ', 148, 156);
    h.write(type, 156, 1, 'latin1');
    put(157, 100, linkname);
    put(257, 8, 'ustar\u000000');
    let sum = 0;
    for (const b of h) sum += b;
    put(148, 8, sum.toString(8).padStart(6, '0') + '\0 ');
    blocks.push(h);
    if (type === '0' && body.length) {
      blocks.push(body, Buffer.alloc((512 - (body.length % 512)) % 512));
    }
  }
  blocks.push(Buffer.alloc(1024));
  return Buffer.concat(blocks);
}
