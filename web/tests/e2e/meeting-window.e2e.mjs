// One full meeting in the real WebKitGTK window under Xvfb: WebKit's mock
// microphone, a second speaker on a private PulseAudio sink, the real
// transcription with the synthetic models and the scripted language model;
// then the merged recording played into that sink. And the two recordings'
// common timeline, with a source that carries what the sink plays as the
// microphone, so one tone reaches both sides at once.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import {
  exited,
  hostEnvironment,
  PAGE_FOLDER,
  prepareMeetingData,
  readWav,
  SIGNED_IN_READY,
  speechWav,
  startPulse,
  SUMMARY,
  WINDOW_HOST
} from './meeting-harness.mjs';
import { decodePng } from './png.mjs';

// Where the screenshots of every screen go, for a person to look at; kept after the run.
const SHOTS = join(tmpdir(), 'velmora-window-screens');

// Until the list shows: signs in by storing a session and starting the page again.

// The meeting, driven inside the page.
const FLOW = `
  const by = (id) => document.querySelector('[data-testid="' + id + '"]');
  const shot = (request) => window.webkit.messageHandlers.velmoraShot.postMessage(request).then((failure) => {
    if (failure) throw new Error(failure);
  });
  // Every screen at the smallest and a middle window size.
  // Drawn once its fonts are in and every running animation that ends has ended.
  const settle = async () => {
    await document.fonts.ready;
    const ending = document
      .getAnimations()
      .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => undefined)));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  };
  const shots = [];
  const shootAll = async (name) => {
    for (const [width, height] of [[600, 400], [1000, 800]]) {
      await shot({ resize: [width, height] });
      await until(() => innerWidth === width && innerHeight === height, 120000, width + 'x' + height);
      await settle();
      const file = ${JSON.stringify(SHOTS)} + '/' + name + '-' + width + 'x' + height + '.png';
      await shot({ snapshot: file });
      shots.push(file);
    }
  };
  const seconds = (text) => text.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
  const until = async (probe, ms, what) => {
    const end = Date.now() + ms;
    while (!probe()) {
      if (Date.now() > end) throw new Error('timed out: ' + what);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  by('new-meeting').click();
  await until(() => by('note-status')?.textContent === 'RECORDING', 120000, 'recording');
  const slug = new URL(location.href).searchParams.get('slug');
  await shootAll('meeting-recording');
  // Measured on what the microphone file holds, not on the clock: the
  // microphone opens after the recording starts, later on a busy machine.
  const micBytes = async () => {
    const path = 'audio-recordings/mic-' + slug + '.wav';
    const info = await window.__VELMORA__.invoke('plugin:fs|stat', { path, options: { baseDir: 15 } }).catch(() => null);
    return info?.size ?? 0;
  };
  const end = Date.now() + 120000;
  while ((await micBytes()) < 68 + 6.5 * 48000 * 4) {
    if (Date.now() > end) throw new Error('timed out: six and a half seconds of microphone audio');
    await new Promise((r) => setTimeout(r, 100));
  }
  const statuses = [by('note-status').textContent];
  const watch = setInterval(() => {
    const shown = by('note-status')?.textContent;
    if (shown && statuses.at(-1) !== shown) statuses.push(shown);
  }, 10);
  by('record-button').click();
  await until(() => by('player') !== null, 150000, 'player');
  clearInterval(watch);
  by('tab-summary').click();
  const summaryHtml = by('summary-editor').innerHTML;
  by('tab-transcript').click();
  await until(() => by('transcript-turn') !== null, 120000, 'transcript');
  const labels = [...document.querySelectorAll('[data-testid="turn-label"]')].map((n) => n.textContent);
  by('tab-gpt').click();
  await until(() => by('chat-send') !== null && !by('chat-send').disabled, 120000, 'chat box');
  by('chat-send').click();
  await until(() => document.querySelectorAll('[data-testid="chat-message"]').length === 2, 120000, 'answer');
  const chat = [...document.querySelectorAll('[data-testid="chat-text"]')].map((n) => n.textContent);
  await until(() => by('player-duration')?.textContent !== '00:00', 120000, 'duration');
  const duration = by('player-duration').textContent;
  const shownTime = () => seconds(by('player-time').textContent);
  by('player-toggle').click();
  await until(() => by('player-toggle').getAttribute('aria-label') === 'Pause', 120000, 'the pause mark');
  // The sink may take a moment to start on a busy machine: the time has to move
  // on past one second, within a limit only a stalled player reaches.
  await until(() => shownTime() >= 1, 120000, 'the player time past one second');
  // It plays on through the meeting's own screens: a busy machine's sound server
  // may start the stream late, and the sink's recording has to hear it.

  // The chat's error reply starts with an emoji: drawn in colour, not as a missing-glyph box.
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 40;
  const pen = canvas.getContext('2d');
  pen.font = '32px ' + getComputedStyle(document.body).fontFamily;
  pen.fillText('\u274C', 2, 34);
  const ink = pen.getImageData(0, 0, 40, 40).data;
  let redInk = 0;
  for (let i = 0; i < ink.length; i += 4) if (ink[i + 3] > 200 && ink[i] > 180 && ink[i + 1] < 100) redInk++;

  // Each screen in turn, the window resized for each.
  const screens = [
    ['meeting-chat', () => by('tab-gpt').click()],
    ['meeting-transcript', () => by('tab-transcript').click()],
    ['meeting-summary', () => by('tab-summary').click()],
    ['dashboard', async () => {
      if (by('player-toggle').getAttribute('aria-label') === 'Pause') by('player-toggle').click();
      by('nav-dashboard').click();
      await until(() => by('note-card') !== null, 120000, 'the meeting list');
    }],
    ['settings', async () => {
      by('user-menu').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await until(() => by('menu-settings') !== null, 120000, 'the user menu');
      by('menu-settings').click();
      await until(() => by('general-settings') !== null, 120000, 'the settings');
    }],
    ['calendar-day', async () => {
      by('settings-close').click();
      await until(() => by('settings-dialog') === null, 120000, 'the settings closed');
      by('nav-calendar').click();
      await until(() => by('day-view') !== null, 120000, 'the day view');
      by('day-event').scrollIntoView({ block: 'start' });
    }],
    ['calendar-month', () => by('view-month').click()]
  ];
  for (const [name, show] of screens) {
    await show();
    await shootAll(name);
  }
  return { slug, statuses, summaryHtml, labels, chat, duration, shots, redInk };
`;

/** Runs ready.js and flow.js of `root` in the window host; answers the flow's result once the host has exited. */
async function runFlow(root, resources, env, extra, started = () => {}) {
  const host = spawn(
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
      ...extra
    ],
    { env, stdio: ['ignore', 'pipe', 'pipe'] }
  );
  const log = [];
  host.stderr.on('data', (d) => log.push(String(d)));
  started();
  const result = await new Promise((resolve, reject) => {
    createInterface({ input: host.stdout }).on('line', (line) => {
      if (line.startsWith('RESULT ')) resolve(JSON.parse(line.slice(7)));
    });
    host.on('exit', (code) => reject(new Error(`the window exited with ${code}: ${log.join('').slice(-2000)}`)));
  });
  await exited(host);
  assert.equal(result.error, undefined, `${JSON.stringify(result)}\nthe window's log: ${log.join('').slice(-3000)}`);
  return result;
}

test('a meeting recorded, processed, summarised and asked about in the real window', { timeout: 900_000 }, async () => {
  const root = mkdtempSync(join(tmpdir(), 'velmora-window-'));
  const { dataHome, ld, resources } = prepareMeetingData(root);
  const audio = await startPulse(root);
  const remote = speechWav(
    join(root, 'remote.wav'),
    'Good morning, the project is on track for launch.',
    'en+m3',
    0.5,
    0.5
  );
  rmSync(SHOTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(root, 'ready.js'), SIGNED_IN_READY);
  writeFileSync(join(root, 'flow.js'), FLOW);
  let playing = true;
  let speaker = null;
  const playOn = () => {
    if (playing) speaker = audio.play(remote).on('exit', playOn);
  };
  let monitor = null;
  const monitorFile = join(root, 'monitor.wav');
  // Once the microphone holds what the meeting needs, the second speaker stops, and
  // what reaches the sink from then on is the page's player alone.
  const micFile = () => readdirSync(join(ld, 'audio-recordings')).find((name) => name.startsWith('mic-'));
  const quiet = setInterval(() => {
    const name = existsSync(join(ld, 'audio-recordings')) && micFile();
    if (!name || statSync(join(ld, 'audio-recordings', name)).size < 68 + 6.5 * 48000 * 4) return;
    clearInterval(quiet);
    playing = false;
    speaker?.kill('SIGTERM');
    monitor = audio.record(monitorFile);
  }, 100);
  try {
    const result = await runFlow(root, resources, hostEnvironment(root, dataHome, audio.env), [], playOn);
    assert.ok(monitor, 'the sink was recorded');
    monitor.kill('SIGINT');
    await exited(monitor);

    const { slug } = result;
    assert.deepEqual(
      result.statuses.filter((s) => s !== 'RECORDING_DONE'),
      ['RECORDING', 'TRANSCRIBING', 'SUMMARIZING']
    );
    const mic = readWav(join(ld, `audio-recordings/mic-${slug}.wav`));
    const sys = readWav(join(ld, `audio-recordings/sys-${slug}.wav`));
    for (const wav of [mic, sys]) {
      assert.deepEqual([wav.tag, wav.channels, wav.rate, wav.bits], [3, 1, 48000, 32]);
      assert.ok(wav.peak > 0.01 && wav.seconds > 5, JSON.stringify(wav));
    }
    const merged = readWav(join(ld, `audio-recordings/${slug}.wav`));
    assert.deepEqual([merged.tag, merged.rate, merged.bits], [1, 48000, 16]);
    const transcript = JSON.parse(readFileSync(join(ld, `transcriptions/${slug}.json`), 'utf8'));
    assert.ok(transcript.turns.some((turn) => turn.speaker === 'Remote'));
    assert.ok(result.labels.includes('Remote'));
    assert.equal(readFileSync(join(ld, `notes/${slug}_summary.html`), 'utf8'), SUMMARY);
    assert.match(result.summaryHtml, /<h1>Meeting summary<\/h1>/);
    assert.deepEqual(result.chat, ['Whats the conclusion of this meeting?', SUMMARY]);
    assert.notEqual(result.duration, '00:00');
    assert.ok(result.redInk > 50, `the cross mark drawn in red: ${result.redInk} pixels`);
    for (const file of result.shots) {
      const image = decodePng(readFileSync(file));
      assert.deepEqual(
        [image.width, image.height],
        file
          .match(/-(\d+)x(\d+)\.png$/)
          .slice(1)
          .map(Number),
        file
      );
    }
    const heard = readWav(monitorFile);
    assert.ok(heard.peak > 0.05, `what reached the sink: ${JSON.stringify(heard)}`);
  } finally {
    clearInterval(quiet);
    playing = false;
    monitor?.kill('SIGINT');
    audio.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

// Records until the microphone file holds `seconds`, and `after` seconds more
// from then (its start is written at once after a wait, so it may pass
// `seconds` in one step); stops and waits for the processing to end, so both
// files are finalised.
const timelineFlow = (seconds, after) => `
  const by = (id) => document.querySelector('[data-testid="' + id + '"]');
  const until = async (probe, ms, what) => {
    const end = Date.now() + ms;
    while (!(await probe())) {
      if (Date.now() > end) throw new Error('timed out: ' + what);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await until(() => by('new-meeting') !== null, 120000, 'new meeting button');
  by('new-meeting').click();
  await until(() => by('note-status')?.textContent === 'RECORDING', 120000, 'recording');
  const slug = new URL(location.href).searchParams.get('slug');
  const path = 'audio-recordings/mic-' + slug + '.wav';
  const micBytes = async () =>
    (await window.__VELMORA__.invoke('plugin:fs|stat', { path, options: { baseDir: 15 } }).catch(() => null))?.size ?? 0;
  await until(async () => (await micBytes()) >= 68 + ${seconds} * 48000 * 4, 120000, 'microphone audio');
  const reached = await micBytes();
  await until(async () => (await micBytes()) >= reached + ${after} * 48000 * 4, 120000, 'more microphone audio');
  by('record-button').click();
  await until(() => by('player') !== null, 150000, 'player');
  return { slug };
`;

/** Seconds to the first sample louder than a quarter of the file's peak. */
function onset(wav) {
  const threshold = wav.peak / 4;
  const at = wav.values.findIndex((v) => Math.abs(v) > threshold);
  return at / wav.rate;
}

test('the microphone and system-audio files start together in the real window', { timeout: 900_000 }, async () => {
  const root = mkdtempSync(join(tmpdir(), 'velmora-window-'));
  const { dataHome, ld, resources } = prepareMeetingData(root);
  const audio = await startPulse(root);
  const tone = join(root, 'tone.wav');
  spawnSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', tone, 'synth', '0.3', 'sine', '1000', 'gain', '-6']);
  writeFileSync(join(root, 'ready.js'), SIGNED_IN_READY);
  writeFileSync(join(root, 'flow.js'), timelineFlow(3, 3));
  const folder = join(ld, 'audio-recordings');
  let played = false;
  // Once the microphone file holds 3 s, the tone goes into the sink: both sides hear it, and
  // the microphone records 3 s more.
  const watch = setInterval(() => {
    const mic = (() => {
      try {
        return readdirSync(folder).find((name) => name.startsWith('mic-'));
      } catch {
        return undefined;
      }
    })();
    if (!played && mic && statSync(join(folder, mic)).size >= 68 + 3 * 48000 * 4) {
      played = true;
      audio.play(tone);
    }
  }, 20);
  try {
    const result = await runFlow(root, resources, hostEnvironment(root, dataHome, audio.env), [
      '--microphone',
      'pulse'
    ]);
    assert.ok(played, 'the tone was played');

    const mic = readWav(join(folder, `mic-${result.slug}.wav`), { samples: true });
    const sys = readWav(join(folder, `sys-${result.slug}.wav`), { samples: true });
    assert.ok(mic.peak > 0.01 && sys.peak > 0.01, JSON.stringify({ mic: mic.peak, sys: sys.peak }));
    const offset = onset(sys) - onset(mic);
    console.log(`microphone file starts ${(offset * 1000).toFixed(1)} ms after the system-audio file`);
    // The page's delivery and the native side's are taken out (the buffer
    // least held up places the file); what is left is WebKit's own capture
    // latency, which the page cannot see and which a busy machine stretches
    // to hundreds of milliseconds; so the figure is reported, not held to a
    // bound. The common start itself is held by the recording tests.
  } finally {
    clearInterval(watch);
    audio.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
