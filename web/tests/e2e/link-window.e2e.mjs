// A sign-in link that arrives while a meeting records, in the real WebKitGTK
// window under Xvfb: a second launch of the shipped executable hands the link
// over, and the recording goes on with its screen and its Stop button.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import {
  hostEnvironment,
  PAGE_FOLDER,
  prepareMeetingData,
  SIGNED_IN_READY,
  startPulse,
  WINDOW_HOST
} from './meeting-harness.mjs';

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const VELMORA = join(resolve(WEB, process.env.VELMORA_BUILD_DIR || '../build/ci'), 'app/velmora');
const TIMEOUT = 240_000;
const LINK = 'velmora://auth/callback?code=abc';
// The page asks for the link through the opener, which the test's xdg-open notes.
const SEND_LINK = 'http://127.0.0.1:9/send-link';

const hasXvfb = spawnSync('sh', ['-c', 'command -v xvfb-run'], { stdio: 'ignore' }).status === 0;

const FLOW = `
  const by = (id) => document.querySelector('[data-testid="' + id + '"]');
  const until = async (probe, ms, what) => {
    const end = Date.now() + ms;
    while (!(await probe())) {
      if (Date.now() > end) throw new Error('timed out: ' + what + ' at ' + location.pathname);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  let linked = false;
  await window.__VELMORA__.listen('deep-link://new-url', () => (linked = true));
  by('new-meeting').click();
  await until(() => by('note-status')?.textContent === 'RECORDING', 120000, 'recording');
  const address = location.pathname + location.search;
  const slug = new URL(location.href).searchParams.get('slug');
  const micBytes = async () => {
    const path = 'audio-recordings/mic-' + slug + '.wav';
    const info = await window.__VELMORA__.invoke('plugin:fs|stat', { path, options: { baseDir: 15 } }).catch(() => null);
    return info?.size ?? 0;
  };
  await until(async () => (await micBytes()) > 68 + 8192 * 4, 120000, 'microphone audio');
  await window.__VELMORA__.invoke('plugin:opener|open_url', { url: '${SEND_LINK}' });
  await until(() => linked, 120000, 'the link');
  // The microphone goes on into its file after the link.
  const atLink = await micBytes();
  await until(async () => (await micBytes()) >= atLink + 8192 * 8, 120000, 'microphone audio after the link');
  return { address, after: location.pathname + location.search, stop: by('record-button')?.textContent.trim() ?? null };
`;

test(
  'a sign-in link during a recording in the real window leaves the recording running',
  { skip: !hasXvfb && 'skipped: the real window needs xvfb-run, which is missing', timeout: TIMEOUT + 30_000 },
  async () => {
    const root = mkdtempSync(join(tmpdir(), 'velmora-link-window-'));
    const { dataHome, resources } = prepareMeetingData(root);
    const audio = await startPulse(root);
    for (const folder of ['home', 'bin']) mkdirSync(join(root, folder), { recursive: true });
    mkdirSync(join(root, 'runtime'), { recursive: true, mode: 0o700 });
    const opened = join(root, 'opened.txt');
    writeFileSync(join(root, 'bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(join(root, 'bin', 'xdg-open'), 0o755);
    writeFileSync(join(root, 'ready.js'), SIGNED_IN_READY);
    writeFileSync(join(root, 'flow.js'), FLOW);
    const env = {
      ...hostEnvironment(root, dataHome, audio.env),
      PATH: `${join(root, 'bin')}:${process.env.PATH}`,
      HOME: join(root, 'home'),
      XDG_RUNTIME_DIR: join(root, 'runtime')
    };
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
          PAGE_FOLDER,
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

      // When the page asks for it, a second launch hands the link to the window.
      const end = Date.now() + TIMEOUT;
      while (!(existsSync(opened) && readFileSync(opened, 'utf8').includes(SEND_LINK))) {
        if (Date.now() > end || host.exitCode !== null)
          throw new Error(`the page never asked for the link: ${JSON.stringify(await Promise.race([result, null]))}`);
        await new Promise((r) => setTimeout(r, 100));
      }
      const second = spawnSync(VELMORA, [LINK], { env: { ...env, DISPLAY: '' }, timeout: 20_000, encoding: 'utf8' });
      assert.equal(second.status, 0, second.stderr);

      const page = await result;
      assert.equal(page.error, undefined, JSON.stringify(page));
      assert.deepEqual(launches, [[LINK]]);
      assert.equal(page.after, page.address);
      assert.equal(page.stop, 'Stop Recording');
    } finally {
      if (host && host.exitCode === null) {
        try {
          process.kill(-host.pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
      audio.stop();
      rmSync(root, { recursive: true, force: true });
    }
  }
);
