import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$lib/native/testing/fakeBridge';

const goto = vi.fn(async (_target: string) => {});
const toastError = vi.fn();
const client = {
  auth: {
    getSession: vi.fn(),
    signInWithOAuth: vi.fn(),
    exchangeCodeForSession: vi.fn(),
    signOut: vi.fn()
  }
};
vi.mock('$app/navigation', () => ({ goto: (target: string) => goto(target) }));
vi.mock('svelte-sonner', () => ({ toast: { error: (...a: unknown[]) => toastError(...a), success: vi.fn() } }));
vi.mock('./authClient', () => ({ authClient: () => client, AUTH_STORAGE_KEY: 'velmoraAuth' }));

let bridge: FakeBridge;
let stores: typeof import('./index');
const user = { id: 'u1', user_metadata: { full_name: 'Ada' } };
const session = { access_token: 'secret-access', refresh_token: 'secret-refresh', user };

// Each test imports the stores afresh; on a busy machine the first import,
// which transforms the whole module graph, can take far longer than the default.
const IMPORT_LIMIT_MS = 120_000;

beforeEach(async () => {
  vi.resetModules();
  vi.clearAllMocks();
  bridge = installFakeBridge();
  bridge.handle('plugin:os|platform', () => 'linux');
  bridge.handle('plugin:opener|open_url', () => null);
  stores = await import('./index');
}, IMPORT_LIMIT_MS);

afterEach(() => bridge.uninstall());

function allConsoleText(spies: ReturnType<typeof vi.spyOn>[]): string {
  return JSON.stringify(spies.flatMap((s) => s.mock.calls));
}

describe('shared page state', () => {
  it('starts from its initial values', () => {
    expect({ ...stores.permissionState }).toEqual({ audioPermsEnabled: false, micPermsEnabled: false });
    for (const flag of [stores.workspacePanelOpen, stores.notificationsPanelOpen, stores.settingsDialogOpen])
      expect(flag.value).toBe(false);
    expect({ ...stores.recordingState }).toEqual({
      isRunning: false,
      activeNoteSlug: null,
      noteStatus: 'idle',
      recordingStartTime: null,
      recordingElapsed: 0
    });
    expect(stores.authStore.user).toBeNull();
    expect(stores.authStore.calendarEvents).toEqual([]);
  });
});

describe('authStore', () => {
  it('init takes the stored session user, and null without a session', async () => {
    client.auth.getSession.mockResolvedValueOnce({ data: { session } });
    await stores.authStore.init();
    expect(stores.authStore.user).toEqual(user);
    client.auth.getSession.mockResolvedValueOnce({ data: { session: null } });
    await stores.authStore.init();
    expect(stores.authStore.user).toBeNull();
  });

  it('init signs out when the client throws, and leaves the permissions off Windows', async () => {
    client.auth.getSession.mockRejectedValueOnce(new Error('storage broken'));
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await stores.authStore.init();
    expect(stores.authStore.user).toBeNull();
    expect(log).toHaveBeenCalledWith('Failed to initialize user:', 'Error: storage broken');
    expect(stores.permissionState.micPermsEnabled).toBe(false);
  });

  it('init grants both permission flags on Windows', async () => {
    bridge.handle('plugin:os|platform', () => 'windows');
    client.auth.getSession.mockResolvedValueOnce({ data: { session: null } });
    await stores.authStore.init();
    expect({ ...stores.permissionState }).toEqual({ audioPermsEnabled: true, micPermsEnabled: true });
  });

  it('auth asks for the Google address without navigating and opens it in the browser', async () => {
    client.auth.signInWithOAuth.mockResolvedValueOnce({
      data: { url: 'https://auth.example/authorize?x=1' },
      error: null
    });
    await stores.authStore.auth();
    const options = client.auth.signInWithOAuth.mock.calls[0][0];
    expect(options.provider).toBe('google');
    expect(options.options).toMatchObject({
      skipBrowserRedirect: true,
      queryParams: { access_type: 'offline', prompt: 'consent' },
      scopes: 'https://www.googleapis.com/auth/calendar.readonly'
    });
    expect(options.options.redirectTo).toMatch(/\/auth-success$/);
    expect(bridge.calls.at(-1)).toEqual({
      cmd: 'plugin:opener|open_url',
      args: { url: 'https://auth.example/authorize?x=1' }
    });
  });

  it('auth shows the toast when the browser cannot be opened', async () => {
    client.auth.signInWithOAuth.mockResolvedValueOnce({ data: { url: 'https://auth.example/a' }, error: null });
    bridge.handle('plugin:opener|open_url', () => {
      throw 'no browser';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await stores.authStore.auth();
    expect(toastError).toHaveBeenCalledWith('Failed to login with Google');
  });

  it('handleCallback sets the user from the exchanged session at once and logs no token', async () => {
    const spies = [vi.spyOn(console, 'log'), vi.spyOn(console, 'error')];
    client.auth.exchangeCodeForSession.mockResolvedValueOnce({ data: { session, user }, error: null });
    client.auth.getSession.mockReturnValue(new Promise(() => {}));
    expect(await stores.authStore.handleCallback('abc')).toBe(true);
    expect(stores.authStore.user).toEqual(user);
    expect(client.auth.getSession).toHaveBeenCalled();
    expect(allConsoleText(spies)).not.toMatch(/secret/);
  });

  it.each([
    [
      'an error answer',
      () =>
        client.auth.exchangeCodeForSession.mockResolvedValueOnce({
          data: { session: null },
          error: new Error('invalid grant')
        })
    ],
    ['a throw', () => client.auth.exchangeCodeForSession.mockRejectedValueOnce(new Error('network'))]
  ])('handleCallback answers false on %s', async (_, arrange) => {
    arrange();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await stores.authStore.handleCallback('abc')).toBe(false);
    expect(stores.authStore.user).toBeNull();
  });

  it.each([
    ['throws', () => client.auth.signOut.mockRejectedValueOnce(new Error('offline')), 'Error: offline'],
    // What the client does when the service cannot be reached: it keeps the stored session.
    [
      'answers an error',
      () => client.auth.signOut.mockResolvedValueOnce({ error: new Error('Failed to fetch') }),
      'Error: Failed to fetch'
    ]
  ])(
    'logout removes the stored session and the page state and shows /auth when the service %s',
    async (_, arrange, logged) => {
      client.auth.getSession.mockResolvedValueOnce({ data: { session } });
      await stores.authStore.init();
      stores.authStore.calendarEvents = [{}];
      localStorage.setItem('velmoraAuth', JSON.stringify(session));
      localStorage.setItem('velmoraAuth-code-verifier', 'verifier');
      localStorage.setItem('ACCESS_KEY', 'a');
      localStorage.setItem('REFRESH_KEY', 'r');
      localStorage.setItem('ACCESS_TOKEN_EXPIRE', '1');
      arrange();
      const log = vi.spyOn(console, 'error').mockImplementation(() => {});
      await stores.authStore.logout();
      expect(log).toHaveBeenCalledWith('Logout error:', logged);
      expect(stores.authStore.user).toBeNull();
      expect(stores.authStore.calendarEvents).toEqual([]);
      const keys = ['velmoraAuth', 'velmoraAuth-code-verifier', 'ACCESS_KEY', 'REFRESH_KEY', 'ACCESS_TOKEN_EXPIRE'];
      expect(keys.map((k) => localStorage.getItem(k))).toEqual([null, null, null, null, null]);
      expect(goto).toHaveBeenCalledWith('/auth');
    }
  );
});
