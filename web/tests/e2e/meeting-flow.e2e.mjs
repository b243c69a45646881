// A meeting from the fake microphone and a second speaker on a private
// PulseAudio sink, through the real recording, transcription (synthetic
// denoiser and TDT models) and the scripted language model, in headless Chromium.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, exited, readWav, speechWav, startApp, SUMMARY } from './meeting-harness.mjs';

let app, page, slug;

const text = (id) => page.getByTestId(id).innerText();
const read = (relative) => readFileSync(app.file(relative), 'utf8');
// The chat file as stored; a file caught between its truncation and its new
// text counts as not written yet.
const storedChat = () => {
  try {
    return JSON.parse(read(`notes/${slug}_chat.json`));
  } catch {
    return [];
  }
};

before(async () => {
  const voices = mkdtempSync(join(tmpdir(), 'velmora-voices-'));
  const mic = speechWav(join(voices, 'mic.wav'), 'Hello everyone, thanks for joining the meeting today.', 'en', 0.5, 6);
  app = await startApp({ pulse: true, micWav: mic });
  app.remoteWav = speechWav(
    join(voices, 'remote.wav'),
    'Good morning, the project is on track for launch.',
    'en+m3',
    2.5,
    1
  );
  page = app.page;
  page.setDefaultTimeout(120_000);
});

after(async () => {
  await app?.close();
});

test('a new meeting records both sides, refuses a second recording, and is processed to summary, transcript and player', async () => {
  await page.getByTestId('new-meeting').click();
  await page.waitForURL(/\/private\/note\?slug=[0-9a-f]{64}$/);
  slug = new URL(page.url()).searchParams.get('slug');
  assert.equal(await text('note-status'), 'RECORDING');
  assert.equal(await text('record-button'), 'Stop Recording');
  const files = ['_chat.json', '_summary.html', '_note.html'].map((name) => `notes/${slug}${name}`);
  files.push(`transcriptions/${slug}.json`);
  await eventually(() => files.every((file) => existsSync(app.file(file))), { what: 'the four meeting files' });
  for (const file of files) assert.equal(statSync(app.file(file)).size, 0, file);
  const remote = app.audio.play(app.remoteWav);

  // The elapsed time advances once per second and the microphone file grows.
  await eventually(async () => (await text('elapsed')) === '0:02', { what: 'two seconds elapsed' });
  const mic = app.file(`audio-recordings/mic-${slug}.wav`);
  await eventually(() => existsSync(mic) && statSync(mic).size > 8192 * 10, { what: 'mic data' });
  // The microphone is only captured while its screen is open: let the user finish
  // speaking, judged by what the file holds (the microphone opens late on a busy machine).
  await eventually(() => statSync(mic).size > 68 + 4 * 48000 * 4, {
    timeout: 120_000,
    what: 'four seconds of microphone audio'
  });

  // A sign-in link, which any web page can open, changes nothing while the meeting records.
  const micBeforeLink = statSync(mic).size;
  app.link('velmora://auth/callback?code=abc');
  await eventually(() => app.consoleLines.includes('Deep link ignored'), { what: 'the link ignored' });
  assert.equal(new URL(page.url()).searchParams.get('slug'), slug);
  assert.equal(await text('record-button'), 'Stop Recording');
  await eventually(() => statSync(mic).size >= micBeforeLink + 8192 * 4, { what: 'the microphone file growing on' });

  // A second meeting is refused before anything is made while this one records.
  await page.getByTestId('back').click();
  await page.getByTestId('new-meeting').click();
  await page.getByText('Another meeting is being recorded. Stop that recording first.').waitFor();
  assert.equal(new URL(page.url()).pathname, '/private/dashboard');

  // The list marks the recorded meeting, the only one.
  const card = page.locator(`[data-testid="note-card"][data-slug="${slug}"]`);
  assert.equal(await card.getByTestId('card-state').innerText(), 'Recording');
  const labels = await page.getByTestId('card-state').allInnerTexts();
  assert.deepEqual(labels, ['Recording']);
  // On a busy machine the speaker may have finished long before this point.
  await exited(remote);

  // Back on the recorded meeting: Stop is offered; the statuses follow the run.
  await card.click();
  await page.waitForURL(new RegExp(slug));
  assert.equal(await text('record-button'), 'Stop Recording');
  await page.evaluate(() => {
    window.__statuses = [];
    setInterval(() => {
      const shown = document.querySelector('[data-testid="note-status"]')?.textContent ?? null;
      if (shown !== null && window.__statuses.at(-1) !== shown) window.__statuses.push(shown);
    }, 10);
  });
  await page.getByTestId('record-button').click();
  await eventually(async () => (await text('note-status')) === 'TRANSCRIBING', { what: 'transcribing' });
  // Not offered again while this meeting is processed.
  assert.equal(await text('record-button'), 'Start Recording');
  assert.equal(await page.getByTestId('record-button').isDisabled(), true);

  await page.getByTestId('player').waitFor({ timeout: 120_000 });
  const statuses = await page.evaluate(() => window.__statuses);
  assert.deepEqual(
    statuses.filter((s) => s !== 'RECORDING_DONE'),
    ['RECORDING', 'TRANSCRIBING', 'SUMMARIZING']
  );

  // Recordings: valid headers, sound on both sides; merged recording 16-bit.
  const micWav = readWav(mic);
  const sysWav = readWav(app.file(`audio-recordings/sys-${slug}.wav`));
  const merged = readWav(app.file(`audio-recordings/${slug}.wav`));
  for (const [wav, atLeast] of [
    [micWav, 3.5],
    [sysWav, 6]
  ]) {
    assert.deepEqual([wav.tag, wav.channels, wav.rate, wav.bits], [3, 1, 48000, 32]);
    assert.ok(wav.peak > 0.01, `peak ${wav.peak}`);
    assert.ok(wav.seconds > atLeast, `seconds ${wav.seconds}`);
  }
  // The lead-in is placed to the nearest sample, so only whole samples are promised.
  assert.equal(micWav.dataBytes % 4, 0, 'whole samples');
  assert.deepEqual([merged.tag, merged.channels, merged.rate, merged.bits], [1, 1, 48000, 16]);

  const transcript = JSON.parse(read(`transcriptions/${slug}.json`));
  const speakers = new Set(transcript.turns.map((turn) => turn.speaker));
  assert.deepEqual([...speakers].sort(), ['Remote', 'User']);
  assert.equal(read(`notes/${slug}_summary.html`), SUMMARY);
  assert.ok(app.consoleLines.includes('Transcription completed successfully!'));
  assert.ok(app.consoleLines.includes('✓ LLM model initialized'));

  // Summary tab: the model's markdown as formatted text, bold as <b>.
  await page.getByTestId('tab-summary').click();
  const summaryHtml = await page.getByTestId('summary-editor').innerHTML();
  assert.match(summaryHtml, /<h1>Meeting summary<\/h1>/);
  assert.match(summaryHtml, /<li><p><b>Greeting<\/b> exchanged<\/p><\/li>/);

  // Transcript tab: every turn with its label and times.
  await page.getByTestId('tab-transcript').click();
  const turns = page.getByTestId('transcript-turn');
  assert.equal(await turns.count(), transcript.turns.length);
  const turnLabels = await page.getByTestId('turn-label').allInnerTexts();
  assert.deepEqual([...new Set(turnLabels)].sort(), ['Remote', 'You']);
  for (const times of await page.getByTestId('turn-times').allInnerTexts())
    assert.match(times, /^\d+:\d\d - \d+:\d\d \(\d+\.\ds\)$/);
  await page.getByTestId('tab-gpt').click();

  // Player: a known duration and the speed cycle.
  await eventually(async () => (await text('player-duration')) !== '00:00', { what: 'player duration' });
  const rates = [];
  for (let i = 0; i < 5; i++) {
    await page.getByTestId('player-speed').click();
    rates.push(await text('player-speed'));
  }
  assert.deepEqual(rates, ['1.25x', '1.5x', '2x', '0.75x', '1x']);
});

test('a question about the meeting is answered and stored with the chat', async () => {
  assert.equal(await page.getByTestId('chat-input').inputValue(), 'Whats the conclusion of this meeting?');
  await page.getByTestId('chat-send').click();
  await eventually(async () => (await page.getByTestId('chat-message').count()) === 2, { what: 'two chat messages' });
  const roles = await page.getByTestId('chat-message').evaluateAll((nodes) => nodes.map((n) => n.dataset.role));
  assert.deepEqual(roles, ['user', 'assistant']);
  const bubbles = await page.getByTestId('chat-text').allInnerTexts();
  assert.equal(bubbles[0], 'Whats the conclusion of this meeting?');
  assert.equal(bubbles[1], SUMMARY);
  assert.equal(await page.getByTestId('chat-input').inputValue(), '');
  await eventually(() => storedChat().length === 2, { what: 'chat file' });
  const stored = JSON.parse(read(`notes/${slug}_chat.json`));
  assert.deepEqual(
    stored.map((m) => m.role),
    ['user', 'assistant']
  );
  for (const message of stored)
    assert.match(message.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});

// The page's next write of the file `relative`: held until the file as it was
// before the write has been read; gives that text and when the page sent the write.
function nextWrite(relative) {
  const name = relative.split('/').pop();
  return new Promise((resolve) => {
    let seen = false;
    const hold = async (route) => {
      const body = route.request().postData() ?? '';
      if (seen || !body.includes('plugin:fs|write_text_file') || !body.includes(name)) return route.fallback();
      seen = true;
      resolve({ at: Date.now(), before: read(relative) });
      await route.continue();
      await page.unroute('**/__velmora/ipc', hold);
    };
    page.route('**/__velmora/ipc', hold);
  });
}

test('notes are saved 2,000 ms after the last change and at once on leaving', async () => {
  const notes = `notes/${slug}_note.html`;
  await page.getByTestId('tab-notes').click();
  await page.locator('[data-testid="notes-editor"] .tiptap').click();
  const autosave = nextWrite(notes);
  await page.keyboard.type('Agenda');
  const typedAt = Date.now();
  const autosaved = await autosave;
  assert.doesNotMatch(autosaved.before, /Agenda/);
  await eventually(() => /Agenda/.test(read(notes)), { what: 'autosave' });
  assert.ok(autosaved.at - typedAt >= 1900);

  const leaving = nextWrite(notes);
  await page.keyboard.type(' and actions');
  const typedAgainAt = Date.now();
  await page.getByTestId('back').click();
  // Sooner than the autosave could run: the save on leaving.
  assert.ok((await leaving).at - typedAgainAt < 2000);
  await eventually(() => /Agenda and actions/.test(read(notes)), { what: 'save on leaving' });
  assert.equal(read(notes), '<p>Agenda and actions</p>');
});

test('a reopened meeting shows its stored notes, summary and chat, and continues the chat', async () => {
  await page.locator(`[data-testid="note-card"][data-slug="${slug}"]`).click();
  await page.getByTestId('player').waitFor();
  await eventually(async () => (await page.getByTestId('chat-message').count()) === 2, { what: 'stored chat' });
  assert.match(await page.getByTestId('notes-editor').innerText(), /Agenda and actions/);
  assert.match(await page.getByTestId('summary-editor').innerHTML(), /<h1>Meeting summary<\/h1>/);
  // A blank question is dropped: the list writes a line for each message it takes.
  await page.getByTestId('chat-input').fill('  ');
  const sent = app.consoleLines.length;
  await page.getByTestId('chat-send').click();
  const probe = await app.probe();
  assert.ok(
    !app.consoleLines.slice(sent, probe).some((line) => line.startsWith('Chat data updated:')),
    'a blank question taken'
  );
  assert.equal(await page.getByTestId('chat-message').count(), 2);
  await page.getByTestId('chat-input').fill('Who spoke first?');
  await page.getByTestId('chat-send').click();
  await eventually(async () => (await page.getByTestId('chat-message').count()) === 4, { what: 'the continued chat' });
  await eventually(() => storedChat().length === 4, { what: 'the continued chat file' });
  const texts = JSON.parse(read(`notes/${slug}_chat.json`)).map((m) => m.text);
  assert.deepEqual(texts, ['Whats the conclusion of this meeting?', SUMMARY, 'Who spoke first?', SUMMARY]);
  await page.getByTestId('back').click();
  // Leaving writes the notes again, each save replacing the file whole.
  await eventually(() => read(`notes/${slug}_note.html`) === '<p>Agenda and actions</p>', {
    what: 'the notes kept on leaving'
  });
});

test('the title saves trimmed on Escape and never empty', async () => {
  await page.locator(`[data-testid="note-card"][data-slug="${slug}"]`).click();
  const title = page.getByTestId('note-title');
  const before = await title.inputValue();
  await title.fill('   ');
  await title.press('Enter');
  await page.getByTestId('back').click();
  const card = page.locator(`[data-testid="note-card"][data-slug="${slug}"]`);
  assert.equal(await card.getByTestId('card-title').innerText(), before);
  await card.click();
  await title.fill('  Quarterly sync ');
  await title.press('Escape');
  await page.getByTestId('back').click();
  await eventually(async () => (await card.getByTestId('card-title').innerText()) === 'Quarterly sync', {
    what: 'new title'
  });
});

test('a slug without a row shows the 404 page', async () => {
  // A link inside the page, so the router (not a reload and its start-up guard) opens it.
  await page.evaluate(
    (href) => {
      const link = Object.assign(document.createElement('a'), { href, textContent: 'missing' });
      link.dataset.testid = 'missing-link';
      document.body.append(link);
    },
    '/private/note?slug=' + '0'.repeat(64)
  );
  await page.getByTestId('missing-link').click();
  await page.getByText('No Note Found, Either the data is corrputed or some error occured. Contact Support!').waitFor();
  assert.match(await page.locator('h1').first().innerText(), /404/);
});
