// The test page through the loopback transport in headless Chromium: the
// same bridge (invoke, events, channels, asset files) over HTTP, and the
// transport's refusals of callers without the run's token or from another origin.
//
//   VELMORA_PROBE=<velmora_shell_probe> node --test loopback_browser.test.mjs

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const TIMEOUT = 60_000;
const root = mkdtempSync(join(tmpdir(), 'velmora-loopback-'));
const dataHome = join(root, 'data');
const appData = join(dataHome, 'app.velmora.desktop');
let host, loginUrl, origin, context, page;

function toneWav(seconds) {
  const rate = 48000, samples = rate * seconds;
  const buffer = Buffer.alloc(44 + samples * 2);
  buffer.write('RIFF', 0); buffer.writeUInt32LE(36 + samples * 2, 4); buffer.write('WAVEfmt ', 8);
  buffer.writeUInt32LE(16, 16); buffer.writeUInt16LE(1, 20); buffer.writeUInt16LE(1, 22);
  buffer.writeUInt32LE(rate, 24); buffer.writeUInt32LE(rate * 2, 28); buffer.writeUInt16LE(2, 32);
  buffer.writeUInt16LE(16, 34); buffer.write('data', 36); buffer.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) buffer.writeInt16LE(Math.round(8000 * Math.sin(2 * Math.PI * 440 * i / rate)), 44 + i * 2);
  return buffer;
}

before(async () => {
  mkdirSync(appData, { recursive: true });
  host = spawn(process.env.VELMORA_PROBE, ['--loopback'], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: join(root, 'run'), XDG_CACHE_HOME: join(root, 'cache') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: host.stdout });
  loginUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the loopback host did not start')), TIMEOUT);
    lines.on('line', (line) => {
      if (line.startsWith('LOOPBACK ')) { clearTimeout(timer); resolve(line.slice(9)); }
    });
    host.on('exit', (code) => reject(new Error('the loopback host exited with ' + code)));
  });
  origin = new URL(loginUrl).origin;
  context = await chromium.launchPersistentContext(join(root, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: TIMEOUT,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  page = context.pages()[0] ?? await context.newPage();
  page.setDefaultTimeout(TIMEOUT);
  await page.goto(loginUrl);
  await page.waitForFunction(() => document.getElementById('status')?.textContent === 'ready');
});

after(async () => {
  await context?.close();
  if (host && host.exitCode === null) {
    const exited = new Promise((resolve) => host.on('exit', resolve));
    host.kill('SIGTERM');
    await exited;
  }
  rmSync(root, { recursive: true, force: true });
});

test('invoke answers or rejects with the message', async () => {
  const cases = [
    ['test_echo', { a: 1, b: 'x' }, { ok: true, value: { a: 1, b: 'x' } }],
    ['test_task_echo', { list: [1, 2, 3] }, { ok: true, value: { list: [1, 2, 3] } }],
    ['test_fail', { message: 'No active recording found for file: /x' }, { ok: false, error: 'No active recording found for file: /x' }],
    ['nope', {}, { ok: false, error: 'Command nope not found' }],
    ['plugin:window|set_size', {}, { ok: false, error: 'Command plugin:window|set_size not allowed by ACL' }],
  ];
  for (const [name, args, expected] of cases) {
    assert.deepEqual(await page.evaluate(([n, a]) => velmoraTest.invoke(n, a), [name, args]), expected, name);
  }
});

test('events reach every listener in emission order', async () => {
  const [first, second] = await page.evaluate(async () => {
    const a = await velmoraTest.listenFor('test-event', 200);
    const b = await velmoraTest.listenFor('test-event', 200);
    await velmoraTest.invoke('test_emit', { event: 'test-event', count: 200 });
    return [await a.done, await b.done];
  });
  for (const payloads of [first, second]) assert.deepEqual(payloads.map((p) => p.seq), [...Array(200).keys()]);
});

test('progress channels deliver their messages in order, all before the answer', async () => {
  // Messages and the answer travel on two connections; many messages make a late one likely.
  assert.deepEqual(await page.evaluate(() => velmoraTest.channel('test_channel', { count: 300 })),
    [...Array(300).keys()].map((progress) => ({ progress })));
});

test('the page is a secure context with crypto.subtle, and injected markup does not run', async () => {
  assert.equal(await page.evaluate(() => velmoraTest.isSecureContext()), true);
  assert.equal(await page.evaluate(() => velmoraTest.digest('abc')),
    'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  assert.equal(await page.evaluate(() => velmoraTest.injectedMarkupRuns()), false);
});

test('local media plays and seeks through the asset route; other files are refused', async () => {
  const wav = join(appData, 'tone.wav');
  writeFileSync(wav, toneWav(3));
  const played = await page.evaluate((p) => velmoraTest.playAsset(p, 1.5), wav);
  assert.ok(Math.abs(played.duration - 3) < 0.05, JSON.stringify(played));
  assert.ok(Math.abs(played.currentTime - 1.5) < 0.1, JSON.stringify(played));
  const outside = join(root, 'outside.wav');
  writeFileSync(outside, toneWav(1));
  const refused = await page.evaluate((p) => velmoraTest.fetchAsset(p), outside);
  assert.equal(refused.status, 403);
});

test('callers without the token or from another origin are refused', async () => {
  const body = JSON.stringify({ cmd: 'test_echo', args: {} });
  const anonymous = await fetch(origin + '/__velmora/ipc', { method: 'POST', body });
  assert.equal(anonymous.status, 403);
  assert.equal((await fetch(origin + '/')).status, 403);
  const [cookie] = await context.cookies(origin);
  const headers = { Cookie: `${cookie.name}=${cookie.value}` };
  const foreign = await fetch(origin + '/__velmora/ipc', { method: 'POST', body, headers: { ...headers, Origin: 'http://evil.example' } });
  assert.equal(foreign.status, 403);
  const own = await fetch(origin + '/__velmora/ipc', { method: 'POST', body, headers: { ...headers, Origin: origin } });
  assert.deepEqual(await own.json(), { ok: true, value: {} });
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
});
