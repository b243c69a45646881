import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { localDateTime, sha256Hex } from './slug';

const goto = vi.fn(async (_target: string) => {});
vi.mock('$app/navigation', () => ({ goto: (target: string) => goto(target) }));

let bridge: FakeBridge;
let db: typeof import('./notesDatabase.svelte');
let rows: Record<string, unknown>[];

beforeEach(async () => {
  vi.resetModules();
  goto.mockClear();
  bridge = installFakeBridge();
  rows = [];
  bridge.handle('plugin:sql|load', (args) => args.db);
  bridge.handle('plugin:sql|execute', () => [1, 7]);
  bridge.handle('plugin:sql|select', () => rows);
  db = await import('./notesDatabase.svelte');
});

afterEach(() => bridge.uninstall());

function sqlCalls() {
  return bridge.calls.filter((c) => c.cmd !== 'plugin:sql|load');
}

describe('slug helpers', () => {
  it('writes local time zero-padded', () => {
    expect(localDateTime(new Date(2026, 0, 5, 7, 3, 9))).toBe('2026-01-05 07:03:09');
  });

  it('hashes the UTF-8 text as 64 lower-case hex digits', async () => {
    expect(await sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });
});

describe('notesDatabase', () => {
  it('creates both tables with their exact statements, workspaces first', async () => {
    expect(await db.createTables()).toEqual({ rowsAffected: 1, lastInsertId: 7 });
    const [workspaces, transcriptions] = sqlCalls();
    expect(workspaces.args.query).toBe(
      'CREATE TABLE IF NOT EXISTS workspaces (\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n  name TEXT NOT NULL UNIQUE,\n  description TEXT,\n  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n)'
    );
    expect(transcriptions.args.query).toBe(
      'CREATE TABLE IF NOT EXISTS transcriptions (\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n  title TEXT NOT NULL,\n  datetime TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n  category TEXT NOT NULL,\n  slug TEXT UNIQUE NOT NULL,\n  json_data TEXT, -- new column to store JSON\n  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n)'
    );
    expect(transcriptions.args.values).toEqual([]);
  });

  it('opens the connection once and keeps it', async () => {
    await db.createTables();
    await db.fetchNotes();
    await db.getNoteBySlug('x');
    const loads = bridge.calls.filter((c) => c.cmd === 'plugin:sql|load');
    expect(loads).toEqual([{ cmd: 'plugin:sql|load', args: { db: 'sqlite:notes.db' } }]);
    expect(sqlCalls().every((c) => c.args.db === 'sqlite:notes.db')).toBe(true);
  });

  it('passes a failed table step on', async () => {
    bridge.handle('plugin:sql|execute', () => {
      throw 'disk I/O error';
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(db.createTables()).rejects.toBe('disk I/O error');
    expect(log).toHaveBeenCalledWith('Error creating table:', 'disk I/O error');
  });

  it('numbers the default title after the rows last fetched and binds five values', async () => {
    rows = [{ slug: 'a' }, { slug: 'b' }, { slug: 'c' }];
    await db.fetchNotes();
    const now = new Date(2026, 11, 14, 9, 5, 0);
    expect(await db.insertNote(undefined, now)).toBe(1);
    const insert = sqlCalls().find((c) => String(c.args.query).startsWith('INSERT'))!;
    expect(insert.args.query).toBe(
      'INSERT INTO transcriptions (title, datetime, category, slug, json_data)\nVALUES ($1, $2, $3, $4, $5)'
    );
    const slug = await sha256Hex('2026-12-14 09:05:00');
    expect(insert.args.values).toEqual(['New Meeting Note #4', '2026-12-14 09:05:00', 'default', slug, null]);
    expect(slug).toMatch(/^[0-9a-f]{64}$/);
    expect(goto).toHaveBeenCalledWith('/private/note?slug=' + slug);
  });

  it.each([
    ['no details', undefined, 'New Meeting Note #1', null],
    [
      'details without a title',
      { eventData: { attendees: ['a@x'] } },
      'New Meeting Note #1',
      '{"eventData":{"attendees":["a@x"]}}'
    ],
    ['an empty title', { title: '' }, 'New Meeting Note #1', '{"title":""}'],
    ['a title', { title: 'Weekly' }, 'Weekly', '{"title":"Weekly"}']
  ])('creates with %s', async (_, details, title, json) => {
    await db.insertNote(details);
    const insert = sqlCalls().find((c) => String(c.args.query).startsWith('INSERT'))!;
    const values = insert.args.values as unknown[];
    expect(values[0]).toBe(title);
    expect(values[4]).toBe(json);
  });

  it('answers 0 and stays put when the slug is taken', async () => {
    bridge.handle('plugin:sql|execute', () => {
      throw 'UNIQUE constraint failed: transcriptions.slug';
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await db.insertNote()).toBe(0);
    expect(log).toHaveBeenCalledWith('Error inserting data:', 'UNIQUE constraint failed: transcriptions.slug');
    expect(goto).not.toHaveBeenCalled();
  });

  it('keeps the previous list when a fetch fails', async () => {
    rows = [{ slug: 'a' }];
    await db.fetchNotes();
    bridge.handle('plugin:sql|select', () => {
      throw 'no such table';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await db.fetchNotes()).toEqual([]);
    expect(db.notesStore.notes).toEqual([{ slug: 'a' }]);
  });

  it('keeps the newest load when an older one answers last', async () => {
    // The list's own load and the load after a retitle can overlap.
    const answers: ((value: unknown) => void)[] = [];
    bridge.handle('plugin:sql|select', () => new Promise((resolve) => answers.push(resolve)));
    const older = db.fetchNotes();
    const newer = db.fetchNotes();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]([{ slug: 's1', title: 'Quarterly sync' }]);
    await newer;
    answers[0]([{ slug: 's1', title: 'New Meeting Note #1' }]);
    await older;
    expect(db.notesStore.notes).toEqual([{ slug: 's1', title: 'Quarterly sync' }]);
  });

  it('finds a row by slug with a bound value, or null', async () => {
    rows = [{ slug: 's1', title: 'T' }];
    expect(await db.getNoteBySlug('s1')).toEqual({ slug: 's1', title: 'T' });
    const select = sqlCalls().at(-1)!;
    expect(select.args).toMatchObject({ query: 'SELECT * FROM transcriptions WHERE slug = ?', values: ['s1'] });
    rows = [];
    expect(await db.getNoteBySlug('none')).toBeNull();
  });

  it('retitles with bound values and refreshes the list', async () => {
    rows = [{ slug: 's1', title: 'New' }];
    expect(await db.updateNoteTitle('s1', "O'Brien; DROP TABLE x")).toBe(1);
    const [update, select] = sqlCalls();
    expect(update.args).toMatchObject({
      query: 'UPDATE transcriptions SET title = ? WHERE slug = ?',
      values: ["O'Brien; DROP TABLE x", 's1']
    });
    expect(select.args.query).toBe('SELECT * FROM transcriptions');
    expect(db.notesStore.notes).toEqual(rows);
  });
});
