import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';
import { downloadModels, type DownloadScreenState } from './downloadModels';
import { downloadToTmp, type TabDownloadState } from './tabDownload';

const toast = { error: vi.fn(), success: vi.fn() };
vi.mock('svelte-sonner', () => ({
  toast: { error: (...a: unknown[]) => toast.error(...a), success: (...a: unknown[]) => toast.success(...a) }
}));

let bridge: FakeBridge;
let files: Set<string>;
let sizes: Record<string, string | undefined>;

function view(): DownloadScreenState {
  return { percent: 0, estimate: '—', busy: false, done: false };
}

beforeEach(() => {
  vi.clearAllMocks();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge = installFakeBridge();
  files = new Set();
  sizes = { 'parakeet.zip': '300', 'qwen.zip': '100' };
  bridge.handle('plugin:path|resolve_directory', () => '/ld');
  bridge.handle('plugin:path|join', (args) => (args.paths as string[]).join('/'));
  bridge.handle('plugin:http|fetch', (args) => (args.clientConfig as { url: string }).url);
  bridge.handle('plugin:http|fetch_send', (args) => {
    const name = String(args.rid).split('/').pop()!;
    const length = sizes[name];
    return {
      status: 200,
      statusText: 'OK',
      url: args.rid,
      headers: length ? [['Content-Length', length]] : [],
      rid: 9
    };
  });
  bridge.handle('plugin:http|fetch_read_body', () => []);
  bridge.handle('plugin:upload|download', (args) => {
    const channel = args.onProgress as { onmessage: (m: unknown) => void };
    const name = String(args.url).split('/').pop()!;
    channel.onmessage({ progress: Number(sizes[name] ?? 50), total: Number(sizes[name] ?? 0) });
    files.add(String(args.filePath));
    return null;
  });
  bridge.handle('plugin:fs|exists', (args) => files.has(String(args.path)));
  bridge.handle('plugin:fs|remove', (args) => files.delete(String(args.path)));
  bridge.handle('plugin:fs|rename', (args) => {
    files.delete(String(args.oldPath));
    files.add(String(args.newPath));
  });
  bridge.handle('plugin:fs|mkdir', () => null);
  bridge.handle('unzip', (args) => {
    files.add(String(args.folder));
    return { success: true, message: 'Successfully extracted 2 files', files_extracted: 2 };
  });
});

afterEach(() => bridge.uninstall());

describe('downloadModels', () => {
  it('fetches, unpacks through a staging folder and removes both archives', async () => {
    const v = view();
    await downloadModels(v);
    expect(v).toMatchObject({ percent: 100, busy: false, done: true });
    expect([...files].sort()).toEqual(['/ld/models/parakeet', '/ld/models/qwen']);
    const unzips = bridge.calls.filter((c) => c.cmd === 'unzip').map((c) => c.args);
    expect(unzips).toEqual([
      { filename: '/ld/models/parakeet.zip', folder: '/ld/models/.parakeet.unpacking' },
      { filename: '/ld/models/qwen.zip', folder: '/ld/models/.qwen.unpacking' }
    ]);
    expect(toast.success).toHaveBeenCalledWith('All downloads completed!');
  });

  it('shows an indeterminate bar when no size is known', async () => {
    sizes = { 'parakeet.zip': undefined, 'qwen.zip': undefined };
    const seen: (number | null)[] = [];
    const v = new Proxy(view(), {
      set(target, key, value) {
        if (key === 'percent') seen.push(value);
        return Reflect.set(target, key, value);
      }
    });
    await downloadModels(v);
    expect(seen.slice(0, -1).every((p) => p === null || p === 0)).toBe(true);
    expect(seen).toContain(null);
    expect(v.estimate).toBe('—');
  });

  it.each([
    [
      'a failed size query',
      () =>
        bridge.handle('plugin:http|fetch_send', () => {
          throw 'connection refused';
        })
    ],
    [
      'a size query answered 500',
      () =>
        bridge.handle('plugin:http|fetch_send', () => ({ status: 500, statusText: 'x', url: '', headers: [], rid: 1 }))
    ],
    [
      'a failed download',
      () =>
        bridge.handle('plugin:upload|download', () => {
          throw 'Download failed with status 500';
        })
    ]
  ])('after %s: error toast, not busy, no completion', async (_, arrange) => {
    arrange();
    const v = view();
    await downloadModels(v);
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(toast.success).not.toHaveBeenCalled();
    expect(v).toMatchObject({ busy: false, done: false });
    expect(files.size).toBe(0);
  });

  it('keeps going after a failed unpack but offers no Continue', async () => {
    bridge.handle('unzip', (args) => {
      if (String(args.filename).endsWith('parakeet.zip'))
        throw 'Failed to read zip archive: no end of central directory';
      files.add(String(args.folder));
      return { success: true, message: '', files_extracted: 1 };
    });
    const v = view();
    await downloadModels(v);
    expect(toast.error).toHaveBeenCalledWith(
      'Failed to unzip parakeet.zip: Failed to read zip archive: no end of central directory'
    );
    expect(toast.success).not.toHaveBeenCalled();
    expect(v).toMatchObject({ busy: false, done: false });
    expect([...files].sort()).toEqual(['/ld/models/parakeet.zip', '/ld/models/qwen']);
  });

  it('does nothing while busy', async () => {
    const v = { ...view(), busy: true };
    await downloadModels(v);
    expect(bridge.calls).toEqual([]);
  });
});

describe('downloadToTmp', () => {
  it('fetches into LD/tmp, one download per button at a time', async () => {
    let finish!: () => void;
    bridge.handle('plugin:upload|download', (args) => {
      (args.onProgress as { onmessage: (m: unknown) => void }).onmessage({ progress: 50, total: 200 });
      return new Promise<void>((resolve) => (finish = resolve));
    });
    const state: TabDownloadState = { percent: 0, busy: false };
    const first = downloadToTmp('qwen.zip', state);
    await vi.waitFor(() => expect(state.percent).toBe(25));
    await downloadToTmp('qwen.zip', state);
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:upload|download')).toHaveLength(1);
    finish();
    await first;
    expect(state.busy).toBe(false);
    expect(bridge.calls.find((c) => c.cmd === 'plugin:upload|download')!.args.filePath).toBe('/ld/tmp/qwen.zip');
  });

  it('reports a failed download and is ready again', async () => {
    bridge.handle('plugin:upload|download', () => {
      throw 'Download failed with status 500';
    });
    const state: TabDownloadState = { percent: 0, busy: false };
    await downloadToTmp('parakeet.zip', state);
    expect(toast.error).toHaveBeenCalledWith('Failed to download parakeet.zip: Download failed with status 500');
    expect(state.busy).toBe(false);
  });
});
