// Deep links: the shell emits every "velmora://" address it is opened with.
import { listen, type UnlistenFn } from './bridge';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(DEEP_LINK_EVENT, (event) => handler(event.payload));
}

const SCHEME = 'velmora://';
const CALLBACK = /^auth\/callback\?code=[^&#]+(?:&[^#]*)?$/;
// The same return without a usable code: its screen tells the user and leads back to sign-in.
const CALLBACK_WITHOUT_CODE = /^auth\/callback(?:[?#].*)?$/;
const CALLBACK_PAGE = '/auth/callback';

export interface DeepLinkFacts {
  /** A user is signed in: the page has no sign-in to finish. */
  signedIn: boolean;
}

/**
 * The page address a deep-link event leads to, or null to ignore it. Any web
 * page can open a velmora:// link, so only the sign-in return is followed:
 * the first URL, when it is "velmora://auth/callback?code=…", and only while
 * nobody is signed in. A return without a usable code leads to the return
 * screen without its query, which says so. A signed-in user stays where they
 * are, so a link can never end a recording or undo a sign-in.
 */
export function deepLinkTarget(urls: unknown, facts: DeepLinkFacts): string | null {
  if (facts.signedIn) return null;
  if (!Array.isArray(urls) || typeof urls[0] !== 'string') return null;
  const url = urls[0];
  if (!url.startsWith(SCHEME)) return null;
  const rest = url.slice(SCHEME.length);
  if (CALLBACK.test(rest)) return '/' + rest;
  return CALLBACK_WITHOUT_CODE.test(rest) ? CALLBACK_PAGE : null;
}
