// Journeys run the real core as the development server, in a temporary home with its own
// git configuration, and drive Debian's Chromium through playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '../..');
export const screenshots = process.env.VELMORA_SCREENSHOTS || join(repo, 'build/screenshots');

function executable() {
  const exe = process.env.VELMORA_EXE;
  if (!exe) throw new Error('set VELMORA_EXE to the built velmora program (CTest does)');
  return exe;
}

// A core in a fresh home. `git` sets the global identity, `data` writes files into the
// data folder before start (settings.json, profiles.json), `bin` puts programs (name to
// script text) first on the search path, `env` adds variables.
export async function startCore({ git = {}, data = {}, testControls = false, bin = {}, env: extraEnv = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
  const binDir = join(root, 'bin');
  mkdirSync(binDir);
  for (const [name, script] of Object.entries(bin)) writeFileSync(join(binDir, name), script, { mode: 0o755 });
  const env = {
    PATH: `${binDir}:${process.env.PATH}`,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'xdg-data'),
    XDG_CONFIG_HOME: join(root, 'xdg-config'),
    XDG_CACHE_HOME: join(root, 'xdg-cache'),
    GIT_CONFIG_NOSYSTEM: '1',
    ASAN_OPTIONS: process.env.ASAN_OPTIONS,
    UBSAN_OPTIONS: process.env.UBSAN_OPTIONS,
    // The page's update checks go to a closed port here, never to the real update server.
    VELMORA_TEST_UPDATE_ORIGIN: 'http://localhost:9',
    ...extraEnv,
  };
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  mkdirSync(env.HOME, { recursive: true });
  const dataDir = join(env.XDG_DATA_HOME, 'com.tarnwick.velmora');
  mkdirSync(dataDir, { recursive: true });
  for (const [key, value] of Object.entries(git))
    execFileSync('/usr/bin/git', ['config', '--global', key, value], { env });
  for (const [name, value] of Object.entries(data))
    writeFileSync(join(dataDir, name), typeof value === 'string' ? value : JSON.stringify(value, null, 2));

  const args = ['--dev-server', '--port', '0', ...(testControls ? ['--test-controls'] : [])];
  const child = spawn(executable(), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })));

  const url = await new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error('the dev server printed no address in 20 s\n' + stderr)), 20_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^Velmora dev server: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        res(m[1]);
      }
    });
    exited.then(({ code }) => rej(new Error(`the dev server ended (${code}) before it listened\n${stderr}`)));
  });
  const u = new URL(url);
  return {
    url,
    origin: u.origin,
    token: u.searchParams.get('token'),
    dataDir,
    home: env.HOME,
    stderr: () => stderr,
    // git as the core sees it: same home, no system configuration.
    git: (...args) => execFileSync('/usr/bin/git', args, { env, encoding: 'utf8' }),
    // The global value of `key`, or null when it is not set.
    gitValue(key) {
      try {
        return execFileSync('/usr/bin/git', ['config', '--global', '--get', key], { env, encoding: 'utf8' }).replace(/\n$/, '');
      } catch {
        return null;
      }
    },
    profiles: () => JSON.parse(readFileSync(join(dataDir, 'profiles.json'), 'utf8')),
    // The answer of the next native dialog (needs testControls): a path, or null to cancel.
    async queueDialog(answer) {
      const r = await fetch(new URL('/test/dialog', url), {
        method: 'POST',
        headers: { 'X-Velmora-Token': u.searchParams.get('token') },
        body: JSON.stringify(answer === null ? { cancel: true } : { answer }),
      });
      if (r.status !== 200) throw new Error(`queueing a dialog answer: HTTP ${r.status}`);
    },
    // Sends one of the core's events to the open pages (needs testControls).
    async emit(event, payload = null) {
      const r = await fetch(new URL('/test/event', url), {
        method: 'POST',
        headers: { 'X-Velmora-Token': u.searchParams.get('token') },
        body: JSON.stringify({ event, payload }),
      });
      if (r.status !== 200) throw new Error(`sending ${event}: HTTP ${r.status}`);
    },
    // Ends the server as Ctrl+C would; answers its exit status.
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      const status = await exited;
      clearTimeout(timer);
      rmSync(root, { recursive: true, force: true });
      return status;
    },
  };
}

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// One browser per test file; Playwright gives each launch a fresh, temporary --user-data-dir.
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, chromiumSandbox: false, args: chromiumArgs });
}

// A fresh context (its own storage) and page for one journey.
export async function openPage(browser, { colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: { width: 1000, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  return { context, page, errors, close: () => context.close() };
}

// Holds every /ipc call of one command until released; the others go through.
export async function holdCommand(page, command) {
  let release;
  const gate = new Promise((r) => (release = r));
  let held = 0;
  await page.route('**/ipc', async (route) => {
    const body = route.request().postDataJSON();
    if (body?.command === command) {
      held += 1;
      await gate;
    }
    await route.continue();
  });
  return { release, held: () => held };
}

export const profile = (id, name, email, extra = {}) => ({ id, name, email, ...extra });
