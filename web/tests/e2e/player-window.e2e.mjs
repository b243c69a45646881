// The player of a stored ten-minute meeting in the real WebKitGTK window under
// Xvfb, its sound going to a private PulseAudio sink: the first press of Play
// has to start playback at once. The figures are measured from the click to the
// first move of the media element's own time and of the shown time, and printed;
// how long the player took to offer Play is printed and bounded too, and the
// waveform, drawn after Play is offered, has to appear.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import {
  exited,
  hostEnvironment,
  localDateTime,
  PAGE_FOLDER,
  prepareMeetingData,
  SIGNED_IN_READY,
  startPulse,
  WINDOW_HOST
} from './meeting-harness.mjs';

const FIXTURES = join(
  resolve(dirname(fileURLToPath(import.meta.url)), '../..', process.env.VELMORA_BUILD_DIR || '../build/ci'),
  'fixtures/meeting'
);
// A stalled first play shows the pause mark over 00:00 for many seconds; a
// player that copies the whole recording into the page first offers Play late.
const FIRST_PLAY_LIMIT_MS = 10_000;
const PLAY_OFFERED_LIMIT_MS = 10_000;

const flow = (slug, datetime) => `
  const by = (id) => document.querySelector('[data-testid="' + id + '"]');
  const until = async (probe, ms, what) => {
    const end = Date.now() + ms;
    while (!(await probe())) {
      if (Date.now() > end) throw new Error('timed out: ' + what);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const db = await window.__VELMORA__.invoke('plugin:sql|load', { db: 'sqlite:notes.db' });
  await window.__VELMORA__.invoke('plugin:sql|execute', {
    db,
    query: 'INSERT INTO transcriptions (title, datetime, category, slug, json_data) VALUES ($1, $2, $3, $4, $5)',
    values: ['Played meeting', ${JSON.stringify(datetime)}, 'default', ${JSON.stringify(slug)}, null]
  });
  // The media element that the player plays, to see when its own time first moves.
  const play = HTMLMediaElement.prototype.play;
  let media = null;
  HTMLMediaElement.prototype.play = function () {
    media = this;
    return play.call(this);
  };
  const link = Object.assign(document.createElement('a'), { href: '/private/note?slug=${slug}' });
  document.body.append(link);
  link.click();
  // From the click until the shown time leaves 00:00, which it does after one second of play.
  // The user presses Play as soon as the player lets them; how long that took is kept too.
  const firstPlay = async () => {
    await until(() => by('player-toggle') !== null, 120000, 'the player');
    const shown = performance.now();
    const drawn = () => by('player-waveform')?.firstElementChild?.shadowRoot?.querySelector('canvas') != null;
    const drawing = until(drawn, 120000, 'the waveform').then(() => performance.now() - shown);
    await until(() => !by('player-toggle').disabled, 120000, 'Play to be offered');
    media = null;
    const clicked = performance.now();
    by('player-toggle').click();
    await until(() => media !== null && media.currentTime > 0, 120000, 'playback to start');
    startMs.push(performance.now() - clicked);
    await until(() => by('player-time').textContent !== '00:00', 120000, 'the time to move');
    const ms = performance.now() - clicked;
    by('player-toggle').click();
    loadMs.push(clicked - shown);
    drawMs.push(await drawing);
    return ms;
  };
  const loadMs = [];
  const startMs = [];
  const drawMs = [];
  const stored = await firstPlay();
  // Then a meeting recorded in this window, and the first Play of its own recording.
  by('back').click();
  await until(() => by('new-meeting') !== null, 120000, 'the meeting list');
  by('new-meeting').click();
  await until(() => by('note-status')?.textContent === 'RECORDING', 120000, 'recording');
  const slug = new URL(location.href).searchParams.get('slug');
  const path = 'audio-recordings/mic-' + slug + '.wav';
  const micBytes = async () =>
    (await window.__VELMORA__.invoke('plugin:fs|stat', { path, options: { baseDir: 15 } }).catch(() => null))?.size ?? 0;
  await until(async () => (await micBytes()) >= 68 + 4 * 48000 * 4, 120000, 'microphone audio');
  by('record-button').click();
  const recorded = await firstPlay();
  return { firstPlayMs: [stored, recorded], loadMs, startMs, drawMs };
`;

test(
  'the first Play starts at once in the real window, on a stored meeting and after a recording',
  { timeout: 600_000 },
  async () => {
    const root = mkdtempSync(join(tmpdir(), 'velmora-player-'));
    const { dataHome, ld, resources } = prepareMeetingData(root);
    const audio = await startPulse(root);
    try {
      const datetime = localDateTime(new Date(Date.now() - 3600_000));
      const slug = createHash('sha256').update(datetime).digest('hex');
      const merged = join(ld, 'audio-recordings', `${slug}.wav`);
      spawnSync('mkdir', ['-p', join(ld, 'audio-recordings'), join(ld, 'transcriptions'), join(ld, 'notes')]);
      const made = spawnSync('sox', [
        join(FIXTURES, 'mic.wav'),
        '-b',
        '16',
        '-e',
        'signed-integer',
        merged,
        'repeat',
        '85'
      ]);
      assert.equal(made.status, 0, String(made.stderr));
      const transcript = {
        full_conversation: 'User: Hello.',
        turns: [{ speaker: 'User', start_time: 0.5, end_time: 2, text: 'Hello.', sentences: [{ text: 'Hello.' }] }],
        statistics: {}
      };
      writeFileSync(join(ld, 'transcriptions', `${slug}.json`), JSON.stringify(transcript));
      for (const [name, text] of [
        ['_summary.html', '# Summary'],
        ['_note.html', '<p>notes</p>'],
        ['_chat.json', '']
      ])
        writeFileSync(join(ld, 'notes', `${slug}${name}`), text);
      writeFileSync(join(root, 'ready.js'), SIGNED_IN_READY);
      writeFileSync(join(root, 'flow.js'), flow(slug, datetime));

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
          join(root, 'flow.js')
        ],
        { env: hostEnvironment(root, dataHome, audio.env), stdio: ['ignore', 'pipe', 'pipe'] }
      );
      const log = [];
      host.stderr.on('data', (d) => log.push(String(d)));
      const result = await new Promise((resolveResult, reject) => {
        createInterface({ input: host.stdout }).on('line', (line) => {
          if (line.startsWith('RESULT ')) resolveResult(JSON.parse(line.slice(7)));
        });
        host.on('exit', (code) => reject(new Error(`the window exited with ${code}: ${log.join('').slice(-2000)}`)));
      });
      await exited(host);
      assert.equal(result.error, undefined, `${JSON.stringify(result)}\n${log.join('').slice(-3000)}`);
      const [stored, recorded] = result.firstPlayMs;
      const [storedLoad, recordedLoad] = result.loadMs;
      console.log(
        `first Play: the shown time moved ${(stored / 1000).toFixed(2)} s after the click on a stored meeting,`
      );
      console.log(
        `${(recorded / 1000).toFixed(2)} s after the click on the meeting just recorded (one second of it is play);`
      );
      console.log(
        `Play was offered ${(storedLoad / 1000).toFixed(2)} s and ${(recordedLoad / 1000).toFixed(2)} s after the player showed;`
      );
      const [storedStart, recordedStart] = result.startMs;
      console.log(
        `the media element's time first moved ${(storedStart / 1000).toFixed(2)} s and ${(recordedStart / 1000).toFixed(2)} s after the click;`
      );
      const [storedDraw, recordedDraw] = result.drawMs;
      console.log(
        `the waveform was drawn ${(storedDraw / 1000).toFixed(2)} s and ${(recordedDraw / 1000).toFixed(2)} s after the player showed`
      );
      for (const ms of result.firstPlayMs) assert.ok(ms < FIRST_PLAY_LIMIT_MS, `first Play took ${ms} ms`);
      for (const ms of result.loadMs) assert.ok(ms < PLAY_OFFERED_LIMIT_MS, `Play was offered after ${ms} ms`);
    } finally {
      audio.stop();
      rmSync(root, { recursive: true, force: true });
    }
  }
);
