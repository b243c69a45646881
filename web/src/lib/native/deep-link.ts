// Deep links: the shell emits every "velmora://" address it is opened with.
import { listen, type UnlistenFn } from './bridge';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(DEEP_LINK_EVENT, (event) => handler(event.payload));
}

const SCHEME = 'velmora://';
const CALLBACK = /^auth\/callback\?code=[^&#]+(?:&[^#]*)?$/;

/**
 * The page address a deep-link event leads to, or null to ignore it. Any web
 * page can open a velmora:// link, so only the sign-in return is followed:
 * the first URL, when it is "velmora://auth/callback?code=…".
 */
export function deepLinkTarget(urls: unknown): string | null {
  if (!Array.isArray(urls) || typeof urls[0] !== 'string') return null;
  const url = urls[0];
  if (!url.startsWith(SCHEME)) return null;
  const rest = url.slice(SCHEME.length);
  if (!CALLBACK.test(rest)) return null;
  return '/' + rest;
}
