// Sign-in state and its four operations. No console line here carries the
// session or its tokens: errors are logged by their message only.
import type { User } from '@supabase/supabase-js';
import { goto } from '$app/navigation';
import { toast } from 'svelte-sonner';
import { siteUrl } from '$lib/config/settings';
import { describeError } from '$lib/errors';
import { openUrl } from '$lib/native/opener';
import { permissionState } from './app.svelte';
import { AUTH_STORAGE_KEY, authClient } from './authClient';
import { isWindows } from './platform';

const CALENDAR_SCOPE = 'https://www.googleapis.com/auth/calendar.readonly';
const LEGACY_TOKEN_KEYS = ['ACCESS_KEY', 'REFRESH_KEY', 'ACCESS_TOKEN_EXPIRE'];
// What the client keeps: the session, and the verifier of a sign-in under way.
const CLIENT_KEYS = [AUTH_STORAGE_KEY, `${AUTH_STORAGE_KEY}-code-verifier`];

export interface AuthStore {
  user: User | null;
  calendarEvents: unknown[];
  init(): Promise<void>;
  auth(): Promise<void>;
  logout(): Promise<void>;
  handleCallback(code: string): Promise<boolean>;
}

const state: { user: User | null; calendarEvents: unknown[] } = $state({ user: null, calendarEvents: [] });

async function init(): Promise<void> {
  console.log('init function run');
  try {
    const { data } = await authClient().auth.getSession();
    state.user = data ? (data.session?.user ?? null) : null;
  } catch (error) {
    state.user = null;
    console.error('Failed to initialize user:', describeError(error));
  }
  if (await isWindows()) {
    permissionState.audioPermsEnabled = true;
    permissionState.micPermsEnabled = true;
  }
}

async function auth(): Promise<void> {
  console.log('auth function run');
  try {
    const { data, error } = await authClient().auth.signInWithOAuth({
      provider: 'google',
      options: {
        skipBrowserRedirect: true,
        redirectTo: siteUrl('/auth-success'),
        queryParams: { access_type: 'offline', prompt: 'consent' },
        scopes: CALENDAR_SCOPE
      }
    });
    if (error) throw error;
    if (data?.url) await openUrl(data.url);
  } catch (error) {
    console.error('Error while authentication: ', describeError(error));
    toast.error('Failed to login with Google');
  }
}

async function handleCallback(code: string): Promise<boolean> {
  console.log('handlecallback function run');
  try {
    const { data, error } = await authClient().auth.exchangeCodeForSession(code);
    if (error) console.error(describeError(error));
    if (data?.session) {
      // Routing after the return screen's pause reads `user`: set it now
      // rather than wait for init.
      state.user = data.session.user;
      void init();
      return true;
    }
    return false;
  } catch (error) {
    console.error('Authentication failed:', describeError(error));
    return false;
  }
}

async function logout(): Promise<void> {
  console.log('logout function run');
  try {
    // A service it cannot reach is answered as an error, and the client then keeps the session.
    const { error } = await authClient().auth.signOut();
    if (error) console.error('Logout error:', describeError(error));
  } catch (error) {
    console.error('Logout error:', describeError(error));
  }
  state.user = null;
  state.calendarEvents = [];
  for (const key of [...CLIENT_KEYS, ...LEGACY_TOKEN_KEYS]) localStorage.removeItem(key);
  await goto('/auth');
}

export const authStore: AuthStore = {
  get user() {
    return state.user;
  },
  set user(user: User | null) {
    state.user = user;
  },
  get calendarEvents() {
    return state.calendarEvents;
  },
  set calendarEvents(events: unknown[]) {
    state.calendarEvents = events;
  },
  init,
  auth,
  logout,
  handleCallback
};
