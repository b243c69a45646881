// The meeting list's grouping, cards and empty state, the stored-meeting
// opening with its transcript bubbles and a chat that loads the model, and the
// signed-in layout (sidebar, panels, settings dialog, calendar, sign-out).

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { eventually, insertRow, startApp, SUMMARY } from './meeting-harness.mjs';

let app, page;

before(async () => {
  app = await startApp();
  page = app.page;
});

after(async () => {
  await app?.close();
});

// Through the calendar, so the list is mounted afresh and reads the database.
async function openDashboard() {
  await page.getByTestId('nav-calendar').click();
  await page.getByTestId('calendar').waitFor();
  await page.getByTestId('nav-dashboard').click();
  await page.getByTestId('dashboard').waitFor();
}

test('an empty list shows the empty state and the greeting uses the first name', async () => {
  await page.getByTestId('empty-list').waitFor();
  assert.equal(await page.getByText('No Meeting', { exact: true }).count(), 1);
  assert.equal(await page.getByText('Create meeting now').count(), 1);
  assert.equal(await page.getByRole('img', { name: 'decoration' }).count(), 1);
  assert.equal(await page.getByTestId('greeting').innerText(), 'Welcome back, Ada');
});

test('meetings are grouped Today, Yesterday, then earlier days, newest first', async () => {
  const day = (offset, hours, minutes = 0) => {
    const date = new Date();
    date.setDate(date.getDate() + offset);
    date.setHours(hours, minutes, 0, 0);
    return date;
  };
  const attendees = JSON.stringify({ eventData: { attendees: ['a', 'b', 'c'] } });
  // Processed meetings: one with nothing on disk would read failed.
  const processed = async (...row) => {
    const slug = await insertRow(app, ...row);
    writeFileSync(app.file(`transcriptions/${slug}.json`), JSON.stringify({ full_conversation: '', turns: [] }));
    writeFileSync(app.file(`notes/${slug}_summary.html`), SUMMARY);
  };
  await processed('Yesterday standup', day(-1, 9));
  await processed('Older review', day(-10, 15));
  await processed('Oldest kickoff', day(-40, 8));
  await processed('Morning today', day(0, 0, 1), attendees);
  await processed('Later today', day(0, 0, 2));
  await openDashboard();
  const keys = await page.getByTestId('group-key').allInnerTexts();
  const long = (date) => date.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
  assert.deepEqual(keys, ['Today', 'Yesterday', long(day(-10, 15)), long(day(-40, 8))]);
  assert.deepEqual((await page.getByTestId('card-title').allInnerTexts()).slice(0, 2), [
    'Later today',
    'Morning today'
  ]);
  const morning = page.getByTestId('note-card').filter({ hasText: 'Morning today' });
  assert.equal(await morning.getByTestId('card-members').innerText(), '3 Members');
  assert.equal(await morning.getByTestId('meet-logo').count(), 1);
  const later = page.getByTestId('note-card').filter({ hasText: 'Later today' });
  assert.equal(await later.getByTestId('card-members').innerText(), '1 Member');
  assert.equal(await later.getByTestId('meet-logo').count(), 0);
  assert.match(await later.getByTestId('card-when').innerText(), /^12:02\sAM Today$/);
  assert.deepEqual([...new Set(await page.getByTestId('card-state').allInnerTexts())], ['Completed']);
});

test('a stored meeting opens with its transcript and answers a question, loading the model first', async () => {
  const slug = await insertRow(app, 'Stored meeting', new Date(Date.now() - 3600_000));
  const transcript = {
    full_conversation: 'User: Hello.\nRemote: Hi there. Good to see you. Shall we start?',
    turns: [
      { speaker: 'User', start_time: 3.9, end_time: 16.3, text: 'Hello.', sentences: [{ text: 'Hello.' }] },
      {
        speaker: 'Remote',
        start_time: 17.0,
        end_time: 65.55,
        text: 'Hi there. Good to see you. Shall we start?',
        sentences: [{ text: 'Hi there.' }, { text: 'Good to see you.' }, { text: 'Shall we start?' }]
      }
    ],
    statistics: {}
  };
  writeFileSync(app.file(`transcriptions/${slug}.json`), JSON.stringify(transcript, null, 2));
  writeFileSync(app.file(`notes/${slug}_summary.html`), '## Stored summary\n\n- item');
  writeFileSync(app.file(`notes/${slug}_note.html`), '<p>Stored <b>notes</b></p>');
  writeFileSync(app.file(`notes/${slug}_chat.json`), '');
  await openDashboard();
  await page.getByTestId('note-card').filter({ hasText: 'Stored meeting' }).click();
  await page.getByTestId('side-panel').waitFor();
  await page.getByTestId('player').waitFor();
  assert.equal(await page.getByTestId('chat-input').inputValue(), 'Whats the conclusion of this meeting?');
  assert.match(await page.getByTestId('notes-editor').innerHTML(), /Stored <b>notes<\/b>/);

  await page.getByTestId('tab-transcript').click();
  assert.equal(await page.getByTestId('chat-input').count(), 0);
  assert.deepEqual(await page.getByTestId('turn-label').allInnerTexts(), ['You', 'Remote']);
  assert.deepEqual(await page.getByTestId('turn-times').allInnerTexts(), [
    '0:03 - 0:16 (12.4s)',
    '0:17 - 1:05 (48.5s)'
  ]);
  assert.deepEqual(await page.getByTestId('turn-sentence').allInnerTexts(), [
    'Hi there.',
    'Good to see you.',
    'Shall we start?'
  ]);

  await page.getByTestId('tab-gpt').click();
  // No processing run has loaded the model in this process: the question does.
  await page.getByTestId('chat-send').click();
  await eventually(async () => (await page.getByTestId('chat-text').count()) === 2, { what: 'the answer' });
  assert.deepEqual(await page.getByTestId('chat-text').allTextContents(), [
    'Whats the conclusion of this meeting?',
    SUMMARY
  ]);
  assert.ok(app.consoleLines.includes('✓ LLM model initialized'));
  assert.equal(await page.getByTestId('chat-send').isDisabled(), false);

  // Leaving keeps the notes as they were loaded.
  const leaving = app.consoleLines.length;
  await page.getByTestId('back').click();
  await page.getByTestId('dashboard').waitFor();
  await app.waitForLine('Content saved!', leaving);
  assert.equal(readFileSync(app.file(`notes/${slug}_note.html`), 'utf8'), '<p>Stored <b>notes</b></p>');
});

test('a meeting whose transcript is still empty keeps its stored notes after a visit', async () => {
  const slug = await insertRow(app, 'Unprocessed meeting', new Date(Date.now() - 7200_000));
  for (const name of ['_chat.json', '_summary.html']) writeFileSync(app.file(`notes/${slug}${name}`), '');
  writeFileSync(app.file(`transcriptions/${slug}.json`), '');
  writeFileSync(app.file(`notes/${slug}_note.html`), '<p>Earlier notes</p>');
  await openDashboard();
  await page.getByTestId('note-card').filter({ hasText: 'Unprocessed meeting' }).click();
  assert.equal(await page.getByTestId('record-button').innerText(), 'Start Recording');
  assert.equal(await page.getByTestId('side-panel').count(), 0);
  await page.getByText('Earlier notes').waitFor();
  const leaving = app.consoleLines.length;
  await page.getByTestId('back').click();
  await app.waitForLine('Content saved!', leaving);
  assert.equal(readFileSync(app.file(`notes/${slug}_note.html`), 'utf8'), '<p>Earlier notes</p>');
});

test('the sidebar keeps its active entry by click, and the panels close from outside', async () => {
  await openDashboard();
  await page.getByTestId('note-card').first().click();
  await page.getByTestId('meeting-screen').waitFor();
  assert.equal(await page.getByTestId('nav-dashboard').getAttribute('data-active'), 'true');
  await page.getByTestId('nav-calendar').click();
  await page.getByTestId('calendar').waitFor();
  assert.equal(await page.getByTestId('nav-calendar').getAttribute('data-active'), 'true');

  await page.getByTestId('nav-workspace').click();
  const workspaces = page.getByTestId('workspace-panel');
  assert.match(
    await workspaces.innerText(),
    /Workspace \(4\)[\s\S]*My workspace\s*33[\s\S]*Developers\s*2[\s\S]*Add Workspace/
  );
  await page.mouse.click(900, 500);
  await workspaces.waitFor({ state: 'detached' });
  await page.getByTestId('nav-notifications').click();
  assert.match(await page.getByTestId('notifications-panel').innerText(), /Notifications/);
  await page.mouse.click(900, 500);
  await page.getByTestId('notifications-panel').waitFor({ state: 'detached' });
});

test('the calendar shows today, the hour rows, the sample events and the month view', async () => {
  const today = new Date().toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
  assert.equal(await page.getByTestId('calendar-today').innerText(), today);
  const events = await page.getByTestId('day-event').allInnerTexts();
  assert.match(events[0], /Mobile App Launch Prep\s+08:00 AM - 09:30 AM/);
  assert.deepEqual(
    await page.getByTestId('day-event').evaluateAll((nodes) => nodes.map((n) => [n.style.top, n.style.height])),
    [
      ['480px', '86px'],
      ['570px', '56px'],
      ['660px', '26px']
    ]
  );
  await page.getByTestId('view-month').click();
  assert.equal(await page.getByTestId('month-cell').count(), 42);
  assert.equal(await page.locator('[data-today="true"]').count(), 1);
});

test('the settings dialog reopens on its last tab; the last three entries share one', async () => {
  await page.getByTestId('user-menu').click();
  await page.getByTestId('menu-settings').click();
  const dialog = page.getByTestId('settings-dialog');
  await dialog.getByText('Settings and options for your application.').waitFor();
  const selected = () => dialog.locator('[data-testid="settings-entry"][data-selected="true"]').allInnerTexts();
  assert.deepEqual(
    (await selected()).map((s) => s.trim()),
    ['General']
  );
  await dialog.getByText('Notification', { exact: true }).click();
  await dialog.getByText('Show notifications 1 min before meetings start').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.getByTestId('user-menu').click();
  await page.getByTestId('menu-settings').click();
  assert.deepEqual(
    (await selected()).map((s) => s.trim()),
    ['Notification']
  );
  await dialog.getByText('Profile', { exact: true }).click();
  assert.deepEqual(
    (await selected()).map((s) => s.trim()),
    ['Language', 'Help & Support', 'Profile']
  );
  assert.equal((await page.getByTestId('settings-content').innerText()).trim(), '');
  await page.getByTestId('settings-close').click();
  await dialog.waitFor({ state: 'detached' });
});

test('Log out leads to the sign-in screen without the sidebar', async () => {
  await page.getByTestId('user-menu').click();
  await page.getByTestId('menu-logout').click();
  await page.waitForURL(/\/auth$/);
  assert.equal(await page.getByTestId('sidebar').count(), 0);
});
