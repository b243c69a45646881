import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { meetingRow } from '$lib/meeting/testing/meetingRow';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';

vi.mock('$app/navigation', () => ({ goto: async () => {} }));

const SLUG = 'a'.repeat(64);
const row = meetingRow(SLUG);

let bridge: FakeBridge;
// Files by path below the local data folder, with their sizes.
let files: Record<string, number>;

beforeEach(() => {
  vi.resetModules();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  bridge = installFakeBridge();
  files = {};
  bridge.handle('plugin:path|resolve_directory', () => '/ld');
  bridge.handle('plugin:path|join', (args) => (args.paths as string[]).join('/'));
  bridge.handle('plugin:fs|exists', (args) => String(args.path).replace(/^\/ld\//, '') in files);
  bridge.handle('plugin:fs|stat', (args) => ({ size: files[String(args.path)] }));
  bridge.handle('plugin:sql|load', (args) => args.db);
  bridge.handle('plugin:sql|select', () => [row]);
});

afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

// Each case imports the page afresh; on a busy machine the first import,
// which transforms the whole module graph, can take far longer than the default.
const IMPORT_LIMIT_MS = 120_000;

async function opened() {
  const { load } = await import('./+page');
  return (await load({ url: new URL('http://x/private/note?slug=' + SLUG) } as never)) as { newNote: boolean };
}

describe('opening a meeting', () => {
  it.each([
    ['no files at all', {}, true],
    ['its notes file', { [`notes/${SLUG}_note.html`]: 0 }, false],
    // Its files were never made, but it was recorded: starting anew would truncate that.
    ['a recording but no notes file', { [`audio-recordings/mic-${SLUG}.wav`]: 68 + 8192 }, false],
    ['only empty recording headers', { [`audio-recordings/mic-${SLUG}.wav`]: 68 }, true]
  ])(
    'with %s',
    async (_, present, isNew) => {
      files = present;
      expect((await opened()).newNote).toBe(isNew);
    },
    IMPORT_LIMIT_MS
  );
});
