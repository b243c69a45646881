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

describe('reading and writing', () => {
  it('writes the chat as a JSON array under LD', async () => {
    bridge.handle('plugin:fs|write_text_file', () => null);
    const chat: files.ChatMessage[] = [
      { id: 'u', role: 'user', text: 'hi', createdAt: 1 },
      { id: 'a', role: 'assistant', text: 'hello', createdAt: 2 }
    ];
    await files.saveChat('s', chat);
    const write = bridge.calls.at(-1)!;
    expect(write.args.path).toBe('notes/s_chat.json');
    expect(JSON.parse(String(write.args.data))).toEqual(chat);
    expect(write.args.options).toEqual(LD);
  });

  it('fails to load a transcript that is still empty', async () => {
    bridge.handle('plugin:fs|read_text_file', () => '');
    await expect(files.loadTranscript('s')).rejects.toThrow(SyntaxError);
    expect(await files.loadNotes('s')).toBe('');
  });
});
