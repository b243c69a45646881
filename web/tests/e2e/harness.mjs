// Starts the page loopback executable (real command table and plug-ins) on a
// fresh local data folder and drives the page in headless Chromium.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';
import { chromium } from 'playwright-core';
import { BUILT_MODEL_ENDPOINT, pageFor } from './page-build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../..');
const buildDir = resolve(web, process.env.VELMORA_BUILD_DIR || '../build/ci');
export const LOOPBACK = join(buildDir, 'tests/app/page_loopback/velmora_page_loopback');
const PRIVACY = join(buildDir, 'app/libvelmora_privacy.so');
export const IDENTIFIER = 'app.velmora.desktop';

// Apps a failed test did not stop: stopped when the file's tests end, so no
// native host or browser outlives the run.
const running = new Set();
after(async () => {
  for (const app of [...running]) await app.stop();
});

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

/**
 * options.privacy: the stand-in privacy framework's script ("<service>=<status>[,<outcomes>];...").
 * options.models: create models/parakeet and models/qwen before start.
 * options.session: a stored sign-in session to start with.
 * options.prepare(ld): runs on the local data folder before start.
 * options.authOrigin: the sign-in service's origin the page uses (a stand-in's; the site lives under it).
 * options.modelEndpoint: the model-download endpoint the page and the native side use.
 */
export async function startApp(options = {}) {
  const root = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
  const dataHome = join(root, 'data');
  const ld = join(dataHome, IDENTIFIER);
  mkdirSync(ld, { recursive: true, mode: 0o700 });
  if (options.models) for (const m of ['parakeet', 'qwen']) mkdirSync(join(ld, 'models', m), { recursive: true });
  options.prepare?.(ld);

  const endpoint = options.modelEndpoint ?? BUILT_MODEL_ENDPOINT;
  const pageDir = pageFor({ authOrigin: options.authOrigin, modelEndpoint: endpoint }, join(root, 'page'));
  const child = spawn(LOOPBACK, ['--page', pageDir, '--model-url', `${endpoint}*`], {
    env: {
      ...process.env,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_CACHE_HOME: join(root, 'cache'),
      VELMORA_PRIVACY_FRAMEWORK: PRIVACY,
      VELMORA_PRIVACY_SCRIPT: options.privacy ?? '*=authorized'
    },
    stdio: ['pipe', 'pipe', 'pipe']
  });
  const stderr = [];
  child.stderr.on('data', (d) => stderr.push(String(d)));
  const opened = [];
  const openWaiters = [];
  let taken = 0;
  let loginUrl;
  const ready = new Promise((resolveReady, rejectReady) => {
    child.once('exit', (code) => rejectReady(new Error(`loopback exited with ${code}: ${stderr.join('')}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('LOOPBACK ')) {
        loginUrl = line.slice(9);
        resolveReady();
      } else if (line.startsWith('OPEN ')) {
        opened.push(line.slice(5));
        openWaiters.splice(0).forEach((w) => w());
      }
    });
  });
  await ready;

  const context = await chromium.launchPersistentContext(join(root, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS
  });
  if (options.session) {
    await context.addInitScript((value) => {
      if (localStorage.getItem('e2e-seeded')) return;
      localStorage.setItem('velmoraAuth', value);
      localStorage.setItem('e2e-seeded', '1');
    }, JSON.stringify(options.session));
  }
  const consoleLines = [];
  const lineWaiters = new Set();
  context.on('console', (message) => {
    consoleLines.push(message.text());
    for (const waiter of [...lineWaiters]) waiter();
  });
  const origin = new URL(loginUrl).origin;
  let page = context.pages()[0] ?? (await context.newPage());
  await page.goto(loginUrl);

  const app = {
    ld,
    origin,
    consoleLines,
    get page() {
      return page;
    },
    /** The page address: path and query. */
    address() {
      const url = new URL(page.url());
      return url.pathname + url.search;
    },
    async waitForAddress(address, timeout = 15000) {
      await page.waitForURL((url) => url.pathname + url.search === address, { timeout });
    },
    /**
     * Waits for a console line that begins with `prefix`, among the lines from
     * index `from` on (lines of every page life count); answers its index.
     */
    waitForLine(prefix, { from = 0, timeout = 30000 } = {}) {
      const found = () => consoleLines.findIndex((line, i) => i >= from && line.startsWith(prefix));
      return new Promise((resolveLine, rejectLine) => {
        const check = () => {
          const index = found();
          if (index < 0) return;
          lineWaiters.delete(check);
          clearTimeout(timer);
          resolveLine(index);
        };
        const timer = setTimeout(() => {
          lineWaiters.delete(check);
          rejectLine(new Error(`no console line "${prefix}"`));
        }, timeout);
        lineWaiters.add(check);
        check();
      });
    },
    /** Hands URLs to the page as a later launch's deep links. */
    link(...urls) {
      child.stdin.write(`LINK ${urls.join(' ')}\n`);
    },
    /** The next address the page opened in the system browser that no call took yet. */
    async nextOpened(timeout = 10000) {
      const seen = taken++;
      const deadline = Date.now() + timeout;
      while (opened.length <= seen) {
        if (Date.now() > deadline) throw new Error('no address was opened');
        await new Promise((r) => {
          openWaiters.push(r);
          setTimeout(r, 100);
        });
      }
      return opened[seen];
    },
    opened,
    /** A new page life on the same native side and browser profile. */
    async reopen() {
      await page.close();
      page = await context.newPage();
      await page.goto(loginUrl);
    },
    async stop() {
      if (!running.delete(app)) return;
      await context.close().catch(() => {});
      child.stdin.end();
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(root, { recursive: true, force: true });
    }
  };
  running.add(app);
  return app;
}

/** What the page writes once its start-up guard has led it to its first screen. */
export const GUARD_LINE = 'Start-up guard answered';

/** Waits for a toast with exactly this text. */
export async function expectToast(page, text, timeout = 10000) {
  const toast = page.locator('[data-sonner-toast]', { hasText: text }).first();
  await toast.waitFor({ state: 'visible', timeout });
  const font = await toast.evaluate((node) => getComputedStyle(node).fontFamily);
  if (!font.startsWith('"Geist Variable"')) throw new Error(`the toast "${text}" is set in ${font}`);
}
