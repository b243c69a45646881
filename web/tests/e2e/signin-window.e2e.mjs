// Sign-in to the meeting list in the real WebKitGTK window under Xvfb: the
// page opens the authorize address through xdg-open (a stand-in on PATH), and
// the code comes back as the argument of a second launch of the shipped
// executable, which the single-instance check hands to the first window.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startAuthStandin } from './auth-standin.mjs';
import { pageFor } from './page-build.mjs';

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = resolve(WEB, process.env.VELMORA_BUILD_DIR || '../build/ci');
const WINDOW_HOST = join(BUILD, 'tests/app/meeting_window/velmora_meeting_window');
const VELMORA = join(BUILD, 'app/velmora');
const PRIVACY = join(BUILD, 'app/libvelmora_privacy.so');
const IDENTIFIER = 'app.velmora.desktop';
const TIMEOUT = 90_000;

const hasXvfb = spawnSync('sh', ['-c', 'command -v xvfb-run'], { stdio: 'ignore' }).status === 0;

// Until the sign-in screen is up.
const READY = `
  return location.pathname === '/auth' &&
    [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Login with Google' && !b.disabled);
`;

// Ticks the terms, starts the sign-in and waits for the meeting list, noting
// every address the page passes through.
const FLOW = `
  const until = async (probe, ms, what) => {
    const end = Date.now() + ms;
    while (!probe()) {
      if (Date.now() > end) throw new Error('timed out: ' + what + ' at ' + location.pathname + location.search);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const here = () => location.pathname + location.search;
  const addresses = [here()];
  const watch = setInterval(() => { if (addresses.at(-1) !== here()) addresses.push(here()); }, 5);
  const box = document.getElementById('terms');
  box.click();
  await until(() => box.checked, 5000, 'terms ticked');
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Login with Google').click();
  const greeting = () => document.querySelector('[data-testid="greeting"]')?.textContent.trim();
  await until(() => location.pathname === '/private/dashboard' && greeting() === 'Welcome back, Ada', ${TIMEOUT - 20_000}, 'the meeting list');
  clearInterval(watch);
  if (addresses.at(-1) !== here()) addresses.push(here());
  const stored = JSON.parse(localStorage.getItem('velmoraAuth') || 'null');
  return { addresses, greeting: greeting(), email: stored?.user?.email ?? null, signedIn: Boolean(stored?.access_token) };
`;

/** Temporary HOME, XDG folders and runtime folder; the model folders in place; xdg-open noting what it is given. */
function prepare(root) {
  const dataHome = join(root, 'data');
  const ld = join(dataHome, IDENTIFIER);
  for (const model of ['parakeet', 'qwen']) mkdirSync(join(ld, 'models', model), { recursive: true });
  mkdirSync(join(root, 'resources'), { recursive: true });
  mkdirSync(join(root, 'home'), { recursive: true });
  mkdirSync(join(root, 'runtime'), { recursive: true, mode: 0o700 });
  mkdirSync(join(root, 'bin'));
  const opened = join(root, 'opened.txt');
  writeFileSync(join(root, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(root, 'bin', 'xdg-open'), 0o755);
  writeFileSync(join(root, 'ready.js'), READY);
  writeFileSync(join(root, 'flow.js'), FLOW);
  const env = {
    ...process.env,
    PATH: `${join(root, 'bin')}:${process.env.PATH}`,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    VELMORA_PRIVACY_FRAMEWORK: PRIVACY,
    VELMORA_PRIVACY_SCRIPT: '*=authorized'
  };
  return { env, opened, resources: join(root, 'resources') };
}

/** Polls for the first address handed to xdg-open. */
async function firstOpened(file, host) {
  const end = Date.now() + TIMEOUT;
  while (Date.now() < end && host.exitCode === null) {
    if (existsSync(file)) {
      const line = readFileSync(file, 'utf8').split('\n')[0];
      if (line) return line;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the page opened no address');
}

/** Runs a second launch to its end; answers its exit code and output. */
function secondLaunch(args, env) {
  return new Promise((done, fail) => {
    const child = spawn(VELMORA, args, { env: { ...env, DISPLAY: '' }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 20_000);
    child.on('error', fail);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      done({ code, signal, output });
    });
  });
}

test(
  "sign-in to the meeting list in the real window through a second launch's deep link",
  { skip: !hasXvfb && 'skipped: the real window needs xvfb-run, which is missing', timeout: TIMEOUT + 30_000 },
  async () => {
    const root = mkdtempSync(join(tmpdir(), 'velmora-signin-window-'));
    const auth = await startAuthStandin();
    const { env, opened, resources } = prepare(root);
    let host;
    try {
      host = spawn(
        'xvfb-run',
        [
          '-a',
          '-s',
          '-screen 0 1280x1024x24',
          WINDOW_HOST,
          '--page',
          pageFor({ authOrigin: auth.origin }, join(root, 'page')),
          '--resources',
          resources,
          '--ready',
          join(root, 'ready.js'),
          '--flow',
          join(root, 'flow.js'),
          '--mode',
          'signin'
        ],
        { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true }
      );
      const log = [];
      host.stderr.on('data', (d) => log.push(String(d)));
      const launches = [];
      const result = new Promise((resolveResult, reject) => {
        createInterface({ input: host.stdout }).on('line', (line) => {
          if (line.startsWith('RESULT ')) resolveResult(JSON.parse(line.slice(7)));
          else if (line.startsWith('LAUNCH ')) launches.push(JSON.parse(line.slice(7)));
        });
        host.on('exit', (code) => reject(new Error(`the window exited with ${code}: ${log.join('').slice(-2000)}`)));
      });
      result.catch(() => undefined);

      const authorizeUrl = await Promise.race([
        firstOpened(opened, host),
        result.then((r) => {
          throw new Error(JSON.stringify(r));
        })
      ]);
      const { code, params } = auth.authorize(authorizeUrl);
      assert.equal(params.provider, 'google');
      const link = `velmora://auth/callback?code=${code}`;
      const second = await secondLaunch([link], env);
      assert.deepEqual([second.code, second.signal], [0, null], second.output);

      const page = await result;
      await new Promise((r) => (host.exitCode === null ? host.on('exit', r) : r()));
      assert.equal(page.error, undefined, JSON.stringify(page));
      assert.deepEqual(launches, [[link]]);
      assert.ok(page.addresses.includes(`/auth/callback?code=${code}`), JSON.stringify(page.addresses));
      assert.equal(page.addresses.at(-1), '/private/dashboard');
      assert.equal(page.greeting, 'Welcome back, Ada');
      assert.equal(page.email, auth.user.email);
      assert.ok(page.signedIn);
      const exchanges = auth.log.filter((e) => e.path === '/auth/v1/token' && e.query.grant_type === 'pkce');
      assert.equal(exchanges.length, 1);
      assert.equal(readFileSync(opened, 'utf8').trim().split('\n').length, 1);
    } finally {
      if (host && host.exitCode === null) {
        try {
          process.kill(-host.pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
      await auth.close();
      rmSync(root, { recursive: true, force: true });
    }
  }
);
