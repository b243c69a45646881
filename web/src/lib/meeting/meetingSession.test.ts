import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { meetingRow } from '$lib/meeting/testing/meetingRow';
import type { Editor } from '@tiptap/core';
import { createMeetingEditor } from './editor/meetingEditor';
import { AUTOSAVE_DELAY_MS, MeetingSession } from './meetingSession.svelte';

// Files by path relative to the local data folder; reads of missing files fail. Answers
// the notes, summary and chat files' texts as each save replaced them.
function fakeFiles(files: Record<string, string>, failing: string[] = []) {
  const writes: Array<[string, string]> = [];
  window.__VELMORA__ = {
    listen: async () => async () => {},
    convertFileSrc: (path: string) => 'asset:' + path,
    invoke: async (
      cmd: string,
      args: { path?: string; data?: string; paths?: string[]; oldPath?: string; newPath?: string }
    ) => {
      if (cmd === 'plugin:path|resolve_directory') return '/ld';
      if (cmd === 'plugin:path|join') return args.paths!.join('/');
      if (cmd === 'plugin:fs|read_text_file') {
        if (failing.includes(args.path!) || !(args.path! in files)) throw 'failed to read ' + args.path;
        return files[args.path!];
      }
      if (cmd === 'plugin:fs|write_text_file') {
        files[args.path!] = args.data!;
        return null;
      }
      // A save writes beside the file and renames over it: the file's text changes here.
      if (cmd === 'plugin:fs|rename') {
        files[args.newPath!] = files[args.oldPath!];
        delete files[args.oldPath!];
        writes.push([args.newPath!, files[args.newPath!]]);
        return null;
      }
      throw 'unexpected ' + cmd;
    }
  } as never;
  return writes;
}

const row = meetingRow('s');
const editors: Editor[] = [];

function openSession(): MeetingSession {
  const session = new MeetingSession(row);
  for (const kind of ['notes', 'summary'] as const) {
    const editor = createMeetingEditor({
      element: document.body.appendChild(document.createElement('div')),
      onChange: kind === 'notes' ? (html) => session.notesChanged(html) : undefined
    });
    editors.push(editor);
    if (kind === 'notes') session.notesEditor = editor;
    else session.summaryEditor = editor;
  }
  return session;
}

describe('MeetingSession', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    for (const editor of editors.splice(0)) editor.destroy();
    delete window.__VELMORA__;
  });

  it('opens a processed meeting with its transcript, summary, notes, chat and player', async () => {
    const transcript = { full_conversation: 'c', turns: [] };
    fakeFiles({
      'transcriptions/s.json': JSON.stringify(transcript),
      'notes/s_summary.html': '# Sum',
      'notes/s_note.html': '<p>n</p>',
      'notes/s_chat.json': JSON.stringify([{ id: 'a', role: 'user', text: 'q', createdAt: 1 }])
    });
    const session = openSession();
    await session.open(false);
    expect(session.transcript).toEqual(transcript);
    expect(session.summaryEditor!.getHTML()).toContain('<h1>Sum</h1>');
    expect(session.notesEditor!.getHTML()).toBe('<p>n</p>');
    expect(session.chat.messages.map((m) => m.text)).toEqual(['q']);
    expect([session.isProcessed, session.sidePanelOpen, session.playerSource]).toEqual([
      true,
      true,
      'asset:/ld/audio-recordings/s.wav'
    ]);
  });

  it('keeps the stored notes of a meeting whose transcript is still empty', async () => {
    const writes = fakeFiles({
      'transcriptions/s.json': '',
      'notes/s_note.html': '<p>kept</p>',
      'notes/s_chat.json': ''
    });
    const session = openSession();
    await session.open(false);
    expect(session.isProcessed).toBe(false);
    session.leave();
    await vi.waitFor(() => expect(writes).toEqual([['notes/s_note.html', '<p>kept</p>']]));
  });

  it('never writes notes it could not read', async () => {
    const writes = fakeFiles({ 'transcriptions/s.json': '', 'notes/s_chat.json': '' }, ['notes/s_note.html']);
    const session = openSession();
    await session.open(false);
    vi.useFakeTimers();
    session.notesChanged('<p>typed</p>');
    session.leave();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes).toEqual([]);
  });

  it.each([
    { name: 'left: the notes are written once', later: null, written: ['<p>first</p>'] },
    {
      name: 'left and opened again: the later opening keeps its notes',
      later: ' and later',
      written: ['<p>first</p>', '<p>first and later</p>']
    }
  ])('drops a pending autosave on leaving, $name', async ({ later, written }) => {
    const writes = fakeFiles({ 'transcriptions/s.json': '', 'notes/s_note.html': '', 'notes/s_chat.json': '' });
    const first = openSession();
    await first.open(false);
    vi.useFakeTimers();
    first.notesEditor!.commands.insertContent('first');
    first.leave();
    if (later !== null) {
      const second = openSession();
      await second.open(false);
      const editor = second.notesEditor!;
      // At the end of the stored paragraph.
      editor.commands.insertContentAt(editor.state.doc.content.size - 1, later);
      second.leave();
    }
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(writes).toEqual(written.map((html) => ['notes/s_note.html', html]));
  });

  it('saves the latest notes 2,000 ms after the last change', async () => {
    const writes = fakeFiles({ 'transcriptions/s.json': '', 'notes/s_note.html': '', 'notes/s_chat.json': '' });
    const session = openSession();
    await session.open(false);
    vi.useFakeTimers();
    // What the notes editor reports on each change.
    session.notesChanged('<p>a</p>');
    await vi.advanceTimersByTimeAsync(1500);
    session.notesChanged('<p>ab</p>');
    await vi.advanceTimersByTimeAsync(1999);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toEqual([['notes/s_note.html', '<p>ab</p>']]);
  });
});
