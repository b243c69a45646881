// What a user sees when a meeting's recording or processing fails, on the
// real native side: the failed step's message in a toast, the meeting's own
// status, the list's label, what was made kept on screen, and earlier
// recordings kept until the user agrees to replace them.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  statfsSync,
  writeFileSync
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, insertRow, speechWav, startApp, toastShown } from './meeting-harness.mjs';

let app;
afterEach(async () => {
  await app?.close();
  app = null;
});

const toast = (text) => toastShown(app, text);
const shown = (id) => app.page.getByTestId(id).innerText();

/** A new meeting from the list; answers its slug once it records. */
async function newMeeting() {
  await app.page.getByTestId('new-meeting').click();
  await app.page.waitForURL(/\/private\/note\?slug=[0-9a-f]{64}$/);
  return new URL(app.page.url()).searchParams.get('slug');
}

const micFile = (slug) => app.file(`audio-recordings/mic-${slug}.wav`);
const sysFile = (slug) => app.file(`audio-recordings/sys-${slug}.wav`);

test('a failed transcription tells why, keeps the recording, and asks before a new one replaces it', async () => {
  const voices = mkdtempSync(join(tmpdir(), 'velmora-voices-'));
  try {
    app = await startApp({
      pulse: true,
      micWav: speechWav(join(voices, 'mic.wav'), 'Hello there, this is a test.', 'en', 0.2, 2)
    });
    const slug = await newMeeting();
    await eventually(() => existsSync(micFile(slug)) && statSync(micFile(slug)).size > 68 + 8192 * 8, {
      timeout: 120_000,
      what: 'mic data'
    });
    rmSync(app.file('models/parakeet'), { recursive: true });
    await app.page.getByTestId('record-button').click();
    await toast('Transcription failed: ');
    await eventually(async () => (await shown('note-status')) === 'FAILED', { what: 'the failed status' });
    assert.equal(await shown('record-button'), 'Start Recording');
    assert.equal(await app.page.getByTestId('record-button').isDisabled(), false);

    // The list calls it failed; another meeting has a status of its own.
    await app.page.getByTestId('back').click();
    const card = app.page.locator(`[data-testid="note-card"][data-slug="${slug}"]`);
    assert.equal(await card.getByTestId('card-state').innerText(), 'Failed');
    await card.click();
    await app.page.waitForURL(new RegExp(slug));
    assert.equal(await shown('note-status'), 'FAILED');

    // Start Recording asks first; Cancel keeps both files as they are.
    const sizes = () => [statSync(micFile(slug)).size, statSync(sysFile(slug)).size];
    const kept = sizes();
    assert.ok(kept[0] > 68 && kept[1] > 68, JSON.stringify(kept));
    await app.page.getByTestId('record-button').click();
    const dialog = app.page.getByTestId('replace-recording-dialog');
    await dialog.waitFor();
    assert.match(
      await dialog.innerText(),
      /A new recording replaces the microphone recording and the system-audio recording of this meeting\./
    );
    await app.page.getByTestId('replace-cancel').click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(sizes(), kept);
    assert.equal(await shown('record-button'), 'Start Recording');

    // Consent starts the new recording over the old files.
    await app.page.getByTestId('record-button').click();
    await app.page.getByTestId('replace-confirm').click();
    await eventually(async () => (await shown('note-status')) === 'RECORDING', { what: 'the new recording' });
    assert.equal(await shown('record-button'), 'Stop Recording');
  } finally {
    rmSync(voices, { recursive: true, force: true });
  }
});

test('a failed summary tells why and still shows the transcript and the player', async () => {
  const voices = mkdtempSync(join(tmpdir(), 'velmora-voices-'));
  try {
    app = await startApp({
      pulse: true,
      micWav: speechWav(join(voices, 'mic.wav'), 'Hello everyone, thanks for joining the meeting today.', 'en', 0.2, 2)
    });
    writeFileSync(app.file('models/qwen/config.json'), '{ not json');
    const slug = await newMeeting();
    await eventually(() => existsSync(micFile(slug)) && statSync(micFile(slug)).size > 68 + 3 * 48000 * 4, {
      timeout: 120_000,
      what: 'mic data'
    });
    await app.page.getByTestId('record-button').click();
    await toast('Could not load the language model: ');
    await toast('Summary failed: ');
    await app.page.getByTestId('player').waitFor();
    await app.page.getByTestId('tab-transcript').click();
    await app.page.getByTestId('transcript-turn').first().waitFor();
    await app.page.getByTestId('back').click();
    assert.equal(
      await app.page.locator(`[data-testid="note-card"][data-slug="${slug}"]`).getByTestId('card-state').innerText(),
      'Failed'
    );
  } finally {
    rmSync(voices, { recursive: true, force: true });
  }
});

test('without an audio server the start fails with its cause, and nothing stays busy', async () => {
  app = await startApp({ noAudioServer: true });
  const slug = await newMeeting();
  await toast('Could not start the recording: ');
  await eventually(async () => (await shown('note-status')) === 'FAILED', { what: 'the failed status' });
  assert.equal(await shown('record-button'), 'Start Recording');
  assert.equal(await app.page.locator('[data-sonner-toast]', { hasText: 'Could not stop the recording' }).count(), 0);

  // A later page life reads the same from the files: a recording to make, no step to run again.
  await app.page.reload();
  await eventually(async () => (await shown('note-status')) === 'FAILED', { what: 'the failed status again' });
  assert.equal(await shown('record-button'), 'Start Recording');
  assert.equal(await app.page.getByTestId('retry-transcription').count(), 0);
  await app.page.getByTestId('back').click();
  const card = app.page.locator(`[data-testid="note-card"][data-slug="${slug}"]`);
  await eventually(async () => (await card.getByTestId('card-state').innerText()) === 'Failed', {
    what: 'the failed label'
  });
});

test('without a microphone the start tells why and the run ends', async () => {
  app = await startApp({ pulse: true, microphone: false });
  await newMeeting();
  await toast('Could not open the microphone: ');
  await eventually(
    async () => !['RECORDING', 'RECORDING_DONE', 'TRANSCRIBING', 'SUMMARIZING'].includes(await shown('note-status')),
    {
      timeout: 120_000,
      what: 'the run to end'
    }
  );
  assert.equal(await shown('record-button'), 'Start Recording');
});

test('the 404 page leads back to the meeting list', async () => {
  app = await startApp();
  await app.page.evaluate(
    (href) => {
      const link = Object.assign(document.createElement('a'), { href, textContent: 'missing' });
      link.dataset.testid = 'missing-link';
      document.body.append(link);
    },
    '/private/note?slug=' + '0'.repeat(64)
  );
  await app.page.getByTestId('missing-link').click();
  await app.page.getByTestId('error-back').click();
  await app.page.getByTestId('dashboard').waitFor();
});

test(
  'a notes save on a full disk keeps the stored notes whole',
  { skip: process.getuid() !== 0 && 'mounting the small disk needs root' },
  async () => {
    app = await startApp();
    const notes = app.file('notes');
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', notes]);
    try {
      const slug = await insertRow(app, 'Full disk', new Date(Date.now() - 3600_000));
      const stored = `<p>${'Stored notes. '.repeat(200)}</p>`;
      writeFileSync(app.file(`notes/${slug}_note.html`), stored);
      for (const name of ['_summary.html', '_chat.json']) writeFileSync(app.file(`notes/${slug}${name}`), '');
      writeFileSync(app.file(`transcriptions/${slug}.json`), '');
      // All but one block of the disk taken: the new notes do not fit.
      const { bavail, bsize } = statfsSync(notes);
      writeFileSync(join(notes, 'filler'), Buffer.alloc((bavail - 1) * bsize));

      await app.page.reload();
      await app.page.locator(`[data-testid="note-card"][data-slug="${slug}"]`).click();
      const editor = app.page.locator('[data-testid="notes-editor"] .tiptap');
      await eventually(async () => (await editor.innerText()).startsWith('Stored notes.'), {
        what: 'the stored notes'
      });
      await editor.click();
      await app.page.keyboard.press('ControlOrMeta+End');
      await app.page.keyboard.insertText(' New notes.'.repeat(1000));
      const from = app.consoleLines.length;
      await app.page.getByTestId('back').click();
      await eventually(() => app.consoleLines.slice(from).some((line) => line.startsWith('Save failed:')), {
        what: 'the failed save on leaving'
      });
      const kept = readFileSync(app.file(`notes/${slug}_note.html`), 'utf8');
      assert.ok(kept === stored, `the stored notes became ${kept.length} bytes ending "${kept.slice(-40)}"`);
      assert.deepEqual(
        readdirSync(notes).filter((name) => name.endsWith('.part')),
        []
      );
    } finally {
      execFileSync('umount', [notes]);
    }
  }
);
