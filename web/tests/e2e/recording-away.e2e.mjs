// A recording as the user moves about the application, on the real native
// side: the microphone goes on while the meeting's screen is left, the screen
// shows the running recording when it is opened again, and a fault that the
// native side reports stops the recording at once with a word.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, speechWav, startApp, toastShown } from './meeting-harness.mjs';

let app, voices;
afterEach(async () => {
  await app?.close();
  app = null;
  if (voices) rmSync(voices, { recursive: true, force: true });
});

const shown = (id) => app.page.getByTestId(id).innerText();
const micSize = (slug) => {
  const file = app.file(`audio-recordings/mic-${slug}.wav`);
  return existsSync(file) ? statSync(file).size : 0;
};
const SECOND = 48000 * 4;

/** A new meeting recording the fake microphone, with some of it on disk. */
async function recordingMeeting() {
  voices = mkdtempSync(join(tmpdir(), 'velmora-voices-'));
  app = await startApp({ pulse: true, micWav: speechWav(join(voices, 'mic.wav'), 'Hello there.', 'en', 0.2, 30) });
  await app.page.getByTestId('new-meeting').click();
  await app.page.waitForURL(/\/private\/note\?slug=[0-9a-f]{64}$/);
  const slug = new URL(app.page.url()).searchParams.get('slug');
  await eventually(() => micSize(slug) > 68 + SECOND, { timeout: 120_000, what: 'a second of microphone audio' });
  return slug;
}

test('the microphone records on while the user is elsewhere, and the screen shows the recording on return', async () => {
  const slug = await recordingMeeting();
  await app.page.getByTestId('back').click();
  await app.page.getByTestId('dashboard').waitFor();
  const left = micSize(slug);
  await eventually(() => micSize(slug) >= left + 2 * SECOND, { timeout: 120_000, what: 'two more seconds while away' });

  await app.page.locator(`[data-testid="note-card"][data-slug="${slug}"]`).click();
  await app.page.waitForURL(new RegExp(slug));
  assert.equal(await shown('note-status'), 'RECORDING');
  assert.equal(await shown('record-button'), 'Stop Recording');
  // The elapsed time is the recording's, not the screen's.
  await eventually(async () => (await shown('elapsed')) >= '0:02', { what: 'the elapsed time of the recording' });
  const back = micSize(slug);
  await eventually(() => micSize(slug) >= back + SECOND, { timeout: 120_000, what: 'the microphone after return' });
  await app.page.getByTestId('record-button').click();
  await eventually(async () => (await shown('note-status')) !== 'RECORDING', { what: 'the stop' });
});

test('a fault that stopped the recording is shown at once and the meeting goes on to processing', async () => {
  const slug = await recordingMeeting();
  const micFilepath = join(app.ld, 'audio-recordings', `mic-${slug}.wav`);
  await app.invoke('plugin:event|emit', {
    event: 'recording-fault',
    payload: { source: 'microphone', file_path: micFilepath, message: 'No space left on device', stopped: true }
  });
  await toastShown(app, 'Recording stopped: No space left on device');
  await eventually(async () => !['RECORDING', 'RECORDING_DONE'].includes(await shown('note-status')), {
    what: 'the bar leaving RECORDING'
  });
  // The stop goes on to the transcription of what is on disk, the summary and the player.
  await app.page.getByTestId('player').waitFor({ timeout: 120_000 });
});
