import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import * as files from './noteFiles';

let bridge: FakeBridge;
let present: Set<string>;

beforeEach(() => {
  bridge = installFakeBridge();
  present = new Set();
  bridge.handle('plugin:fs|exists', (args) => present.has(String(args.path)));
  bridge.handle('plugin:fs|mkdir', () => null);
  bridge.handle('plugin:fs|create', () => 3);
  bridge.handle('plugin:resources|close', () => null);
  bridge.handle('plugin:path|resolve_directory', () => '/ld');
  bridge.handle('plugin:path|join', (args) => (args.paths as string[]).join('/'));
});

afterEach(() => bridge.uninstall());

const LD = { baseDir: 15 };

describe('initAppDirectories', () => {
  it('asks for all four folders before creating the missing ones in their order', async () => {
    present.add('transcriptions');
    await files.initAppDirectories();
    expect(bridge.calls.map((c) => [c.cmd, c.args.path])).toEqual([
      ['plugin:fs|exists', 'notes'],
      ['plugin:fs|exists', 'audio-recordings'],
      ['plugin:fs|exists', 'transcriptions'],
      ['plugin:fs|exists', 'models'],
      ['plugin:fs|mkdir', 'notes'],
      ['plugin:fs|mkdir', 'audio-recordings'],
      ['plugin:fs|mkdir', 'models']
    ]);
    expect(bridge.calls[4].args.options).toEqual({ ...LD, recursive: true });
  });

  it('passes a failure on', async () => {
    bridge.handle('plugin:fs|mkdir', () => {
      throw 'forbidden path';
    });
    await expect(files.initAppDirectories()).rejects.toBe('forbidden path');
  });
});

describe('createNoteFiles', () => {
  it('creates the four empty files in order and closes each', async () => {
    await files.createNoteFiles('s');
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:fs|create').map((c) => c.args.path)).toEqual([
      'notes/s_chat.json',
      'notes/s_summary.html',
      'notes/s_note.html',
      'transcriptions/s.json'
    ]);
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:resources|close')).toHaveLength(4);
  });

  it('logs the first failure and stops there', async () => {
    let n = 0;
    bridge.handle('plugin:fs|create', () => {
      if (++n === 2) throw 'disk full';
      return n;
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await files.createNoteFiles('s');
    expect(n).toBe(2);
    expect(log).toHaveBeenCalledWith('Unable to create new note file: ', 'disk full');
  });
});

describe('navigation questions', () => {
  it.each([
    [[], false],
    [['/ld/models/parakeet'], false],
    [['/ld/models/qwen'], false],
    [['/ld/models/parakeet', '/ld/models/qwen'], true]
  ])('models present with %j: %s', async (paths, answer) => {
    for (const p of paths) present.add(p);
    expect(await files.modelsPresent()).toBe(answer);
    const asked = bridge.calls.filter((c) => c.cmd === 'plugin:fs|exists').map((c) => c.args.path);
    expect(asked).toEqual(['/ld/models/parakeet', '/ld/models/qwen']);
  });

  it('a meeting is new while its notes file is missing', async () => {
    expect(await files.isNewNote('s')).toBe(true);
    present.add('/ld/notes/s_note.html');
    expect(await files.isNewNote('s')).toBe(false);
  });
});

/**
 * File texts below LD, written as the native side writes them: a write
 * truncates the file first, and on a disk with `room` bytes left stores what
 * fits and fails.
 */
function fakeDisk(stored: Record<string, string>, room = Infinity) {
  const used = () => Object.values(stored).reduce((sum, text) => sum + text.length, 0);
  bridge.handle('plugin:fs|write_text_file', (args) => {
    const path = String(args.path);
    stored[path] = '';
    const data = String(args.data);
    const fits = Math.max(0, room - used());
    stored[path] = data.slice(0, fits);
    if (fits < data.length) throw `failed to write file ${path}`;
    return null;
  });
  bridge.handle('plugin:fs|rename', (args) => {
    stored[String(args.newPath)] = stored[String(args.oldPath)];
    delete stored[String(args.oldPath)];
    return null;
  });
  bridge.handle('plugin:fs|remove', (args) => {
    delete stored[String(args.path)];
    return null;
  });
}

describe('reading and writing', () => {
  it('writes the chat as a JSON array under LD', async () => {
    const stored: Record<string, string> = {};
    fakeDisk(stored);
    const chat: files.ChatMessage[] = [
      { id: 'u', role: 'user', text: 'hi', createdAt: 1 },
      { id: 'a', role: 'assistant', text: 'hello', createdAt: 2 }
    ];
    await files.saveChat('s', chat);
    expect(Object.keys(stored)).toEqual(['notes/s_chat.json']);
    expect(JSON.parse(stored['notes/s_chat.json'])).toEqual(chat);
    expect(bridge.calls.find((c) => c.cmd === 'plugin:fs|write_text_file')!.args.options).toEqual(LD);
  });

  // A full disk with room for ten bytes more than the stored text, which the new one
  // exceeds even once the stored one is gone: what the file held stays whole.
  const message: files.ChatMessage = { id: 'u', role: 'user', text: 'hi', createdAt: 1 };
  it.each([
    ['notes', 'notes/s_note.html', '<p>stored</p>', () => files.saveNote('s', `<p>${'new notes '.repeat(5)}</p>`)],
    ['summary', 'notes/s_summary.html', '# Stored', () => files.saveSummary('s', `# ${'New summary. '.repeat(3)}`)],
    ['chat', 'notes/s_chat.json', '[]', () => files.saveChat('s', [message])]
  ])('a %s write that fails part-way leaves the stored file as it was', async (_, path, before, save) => {
    const stored: Record<string, string> = { [path]: before };
    fakeDisk(stored, before.length + 10);
    await expect(save()).rejects.toMatch('failed to write file');
    expect(stored).toEqual({ [path]: before });
  });

  it('fails to load a transcript that is still empty', async () => {
    bridge.handle('plugin:fs|read_text_file', () => '');
    await expect(files.loadTranscript('s')).rejects.toThrow(SyntaxError);
    expect(await files.loadNotes('s')).toBe('');
  });
});
