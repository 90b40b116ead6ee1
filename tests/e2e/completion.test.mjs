// Shell completion through the real shells: bash and zsh interactive on a
// pseudo-terminal (Tab, then a key that prints the edited line), fish through
// its own `complete -C`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN } from './lib/run.mjs';
import { playOnPty, plain } from './lib/pty.mjs';

// A home with quorvel on PATH and a working folder holding the folder "sub".
function home() {
  const dir = mkdtempSync(join(tmpdir(), 'qv-complete-'));
  mkdirSync(join(dir, 'bin'));
  symlinkSync(BIN, join(dir, 'bin', 'quorvel'));
  mkdirSync(join(dir, 'work', 'sub'), { recursive: true });
  // A folder and a file of one prefix: where only folders are due, the folder completes.
  mkdirSync(join(dir, 'work', 'ctx'));
  writeFileSync(join(dir, 'work', 'ctx.txt'), '');
  const env = { HOME: dir, PATH: `${join(dir, 'bin')}:/usr/bin:/bin`, TERM: 'xterm', ZDOTDIR: dir };
  return { dir, work: join(dir, 'work'), env };
}

// What typing the text and then Tab leaves on the command line.
const CASES = [
  // A persistent flag before the command, in each of its forms.
  ['quorvel -l debug dep', 'quorvel -l debug deploy '],
  ['quorvel --log-level=debug dep', 'quorvel --log-level=debug deploy '],
  ['quorvel -ldebug dep', 'quorvel -ldebug deploy '],
  ['quorvel --log-level=inf', 'quorvel --log-level=info '],
  // help takes command names.
  ['quorvel help orga', 'quorvel help organization '],
  ['quorvel help organization cr', 'quorvel help organization create '],
  // A flag already given is not offered again.
  ['quorvel deploy --verbose --verb', 'quorvel deploy --verbose --verb'],
  // Paths where a command or a flag takes one.
  ['quorvel init su', 'quorvel init sub/'],
  ['quorvel dev su', 'quorvel dev sub/'],
  ['quorvel deploy -p su', 'quorvel deploy -p sub/'],
  // Folders only where a flag takes a folder.
  ['quorvel deploy -p ct', 'quorvel deploy -p ctx/'],
  ['quorvel init --docker-context ct', 'quorvel init --docker-context ctx/'],
  ['quorvel init --docker-context=ct', 'quorvel init --docker-context=ctx/'],
  // The libraries where init takes one.
  ['quorvel init -t stre', 'quorvel init -t streamlit '],
  ['quorvel legacy init --app-library=quo', 'quorvel legacy init --app-library=quorvel '],
  // No files where a command name is due.
  ['quorvel organization su', 'quorvel organization su'],
];

// One interactive session: each case typed, completed, then shown and
// cleared with Ctrl-T.
function dialogue(cases) {
  const steps = [{ expect: 'READY' }];
  for (const [typed, want] of cases) {
    steps.push({ send: `${typed}\t` }, { send: '\x14' }, { expect: `<${want}>` });
  }
  steps.push({ send: 'exit\r' });
  return steps;
}

async function interactive(shell, argv, rc, cases = CASES) {
  const h = home();
  writeFileSync(join(h.dir, rc.name), rc.text);
  const r = await playOnPty(argv(h), { cwd: h.work, env: h.env, steps: dialogue(cases), timeout: 15 });
  assert.equal(r.failed, null, `${shell}: ${plain(r.output)}`);
}

const BASH_RC = `PS1='$ '
set -o emacs
[ "$WITH_BASH_COMPLETION" ] && . /usr/share/bash-completion/bash_completion
source <(quorvel completion bash)
bind -x '"\\C-t": printf "<%s>\\n" "$READLINE_LINE"; READLINE_LINE='
echo READY
`;

test('completion in bash, alone and beside bash-completion', async () => {
  await interactive('bash', (h) => ['bash', '--rcfile', join(h.dir, 'rc'), '-i'], { name: 'rc', text: BASH_RC });
  // The same beside the bash-completion package, as most users have it.
  if (existsSync('/usr/share/bash-completion/bash_completion')) {
    await interactive(
      'bash with bash-completion',
      (h) => ['env', 'WITH_BASH_COMPLETION=1', 'bash', '--rcfile', join(h.dir, 'rc'), '-i'],
      { name: 'rc', text: BASH_RC },
    );
  }
});

const zshrc = (load) => `PS1='$ '
bindkey -e
${load}
show() { local line=$BUFFER; BUFFER=; zle -I; print -r -- "<$line>" }
zle -N show
bindkey '^T' show
echo READY
`;

test('completion in zsh, installed in $fpath (the first Tab completes) and sourced', async () => {
  const fpath = `fpath=(~/functions $fpath); autoload -Uz compinit; compinit -u -d ~/.zcompdump`;
  const h = home();
  mkdirSync(join(h.dir, 'functions'));
  writeFileSync(join(h.dir, 'functions', '_quorvel'), execFileSync(BIN, ['completion', 'zsh']));
  writeFileSync(join(h.dir, '.zshrc'), zshrc(fpath));
  const r = await playOnPty(['zsh', '-i'], { cwd: h.work, env: h.env, steps: dialogue(CASES), timeout: 15 });
  assert.equal(r.failed, null, `zsh from $fpath: ${plain(r.output)}`);

  const sourced = 'autoload -Uz compinit; compinit -u -d ~/.zcompdump; source <(quorvel completion zsh)';
  await interactive('zsh sourced', () => ['zsh', '-i'], { name: '.zshrc', text: zshrc(sourced) });
});

test('completion in fish', () => {
  const h = home();
  const lines = CASES.map(([typed]) => `echo '#'; complete -C '${typed}'`).join('\n');
  const out = execFileSync('fish', ['--no-config', '-c', `quorvel completion fish | source\n${lines}`], {
    cwd: h.work,
    env: h.env,
    encoding: 'utf8',
    timeout: 20000,
  });
  const got = out.split('#\n').slice(1).map((block) => block.split('\n').filter(Boolean).map((l) => l.split('\t')[0]));
  // fish lists the candidates: here the one word that the line ends in.
  const want = CASES.map(([typed, line]) => (line === typed ? [] : [line.trimEnd().split(' ').pop()]));
  assert.deepEqual(got, want);
});

test('zsh without its completion system: a clear word instead of "command not found"', () => {
  const h = home();
  const r = spawnSync('zsh', ['-f', '-c', 'source <(quorvel completion zsh); echo "status $?"'], {
    cwd: h.work,
    env: h.env,
    encoding: 'utf8',
    timeout: 20000,
  });
  assert.equal(r.stdout, 'status 1\n');
  assert.equal(
    r.stderr,
    'quorvel completion: zsh\'s completion system is not loaded; run "autoload -Uz compinit && compinit" first\n',
  );
  assert.match(execFileSync(BIN, ['completion', 'zsh', '--help'], { encoding: 'utf8' }), /autoload -Uz compinit && compinit/);
});
