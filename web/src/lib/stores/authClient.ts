// The hosted sign-in service's client, one per page.
import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { settings } from '$lib/config/settings';

export const AUTH_STORAGE_KEY = 'velmoraAuth';

let client: SupabaseClient | null = null;

export function authClient(): SupabaseClient {
  client ??= createClient(settings.authUrl, settings.authPublicKey, {
    auth: {
      flowType: 'pkce',
      storageKey: AUTH_STORAGE_KEY,
      storage: window.localStorage,
      persistSession: true,
      autoRefreshToken: true,
      // The code arrives by deep link and is exchanged once, by handleCallback;
      // reading it from the address as well would spend it twice.
      detectSessionInUrl: false
    }
  });
  return client;
}
