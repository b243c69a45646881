// A meeting whose processing failed or was cut short, as a later page life
// finds it on disk: the list and the screen call it failed, and the failed
// step runs again from the meeting screen (the transcription from the
// recordings on disk, then the summary; or the summary alone).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually, insertRow, startApp, SUMMARY } from './meeting-harness.mjs';

const FIXTURES = join(
  resolve(dirname(fileURLToPath(import.meta.url)), '../..', process.env.VELMORA_BUILD_DIR || '../build/ci'),
  'fixtures/meeting'
);

let app, page;
before(async () => {
  app = await startApp();
  page = app.page;
});
after(async () => {
  await app?.close();
});

const shown = (id) => page.getByTestId(id).innerText();

/** A meeting row with its files as a run left them that stopped after `done`. */
async function storedMeeting(title, minutesAgo, done) {
  const slug = await insertRow(app, title, new Date(Date.now() - minutesAgo * 60_000));
  copyFileSync(join(FIXTURES, 'mic.wav'), app.file(`audio-recordings/mic-${slug}.wav`));
  copyFileSync(join(FIXTURES, 'system.wav'), app.file(`audio-recordings/sys-${slug}.wav`));
  const transcript = JSON.stringify({ full_conversation: 'User: Hello.', turns: [], statistics: {} });
  const written = { recording: '', 'part of the transcript': transcript.slice(0, 12), transcript }[done];
  writeFileSync(app.file(`transcriptions/${slug}.json`), written);
  for (const name of ['_summary.html', '_chat.json', '_note.html']) writeFileSync(app.file(`notes/${slug}${name}`), '');
  return slug;
}

// A new page life on the same native side reads the meetings afresh.
async function restartPage() {
  await page.reload();
  await page.getByTestId('dashboard').waitFor();
}

const card = (slug) => page.locator(`[data-testid="note-card"][data-slug="${slug}"]`);

for (const { name, done, minutesAgo } of [
  { name: 'a meeting left untranscribed', done: 'recording', minutesAgo: 30 },
  // As a full disk leaves it: the transcript's write stopped part-way.
  { name: 'a meeting whose transcript was cut short', done: 'part of the transcript', minutesAgo: 25 }
]) {
  test(`${name} reads failed after a restart and is transcribed and summarised again`, async () => {
    const slug = await storedMeeting(name, minutesAgo, done);
    await restartPage();
    await eventually(async () => (await card(slug).getByTestId('card-state').innerText()) === 'Failed', {
      what: 'the failed label'
    });
    await card(slug).click();
    await page.waitForURL(new RegExp(slug));
    assert.equal(await shown('note-status'), 'FAILED');
    const sizes = [readFileSync(app.file(`audio-recordings/mic-${slug}.wav`)).length];
    await page.getByTestId('retry-transcription').click();
    await eventually(async () => (await page.getByTestId('player').count()) > 0, {
      timeout: 120_000,
      what: 'the player'
    });
    assert.equal(readFileSync(app.file(`audio-recordings/mic-${slug}.wav`)).length, sizes[0]);
    assert.ok(JSON.parse(readFileSync(app.file(`transcriptions/${slug}.json`), 'utf8')).turns.length > 0);
    assert.equal(readFileSync(app.file(`notes/${slug}_summary.html`), 'utf8'), SUMMARY);
    assert.equal(await page.getByTestId('retry-transcription').count(), 0);
    await page.getByTestId('back').click();
    assert.equal(await card(slug).getByTestId('card-state').innerText(), 'Completed');
  });
}

test('a meeting whose summary failed gets its summary alone', async () => {
  const slug = await storedMeeting('No summary', 20, 'transcript');
  await restartPage();
  await eventually(async () => (await card(slug).getByTestId('card-state').innerText()) === 'Failed', {
    what: 'the failed label'
  });
  await card(slug).click();
  await page.waitForURL(new RegExp(slug));
  await page.getByTestId('retry-summary').click();
  await eventually(() => readFileSync(app.file(`notes/${slug}_summary.html`), 'utf8') === SUMMARY, {
    what: 'the summary file'
  });
  await page.getByTestId('tab-summary').click();
  await eventually(async () => /<h1>Meeting summary<\/h1>/.test(await page.getByTestId('summary-editor').innerHTML()), {
    what: 'the summary shown'
  });
  assert.equal(await page.getByTestId('retry-summary').count(), 0);
});
