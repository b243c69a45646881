// The page build the browser tests serve. Its settings carry addresses nothing
// answers; a test names its stand-ins' real addresses and gets a copy of the
// build that carries those instead.
import { cpSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const PAGE = join(resolve(here, '../..'), 'build-e2e');

const built = JSON.parse(readFileSync(join(here, 'settings.json'), 'utf8'));
/** The sign-in service's origin in the build; the site lives under it too. */
export const BUILT_AUTH_ORIGIN = new URL(built.authUrl).origin;
export const BUILT_MODEL_ENDPOINT = built.modelEndpoint;

/**
 * The page build with `authOrigin` for the sign-in service (and the product
 * site under it) and `modelEndpoint` for model downloads: PAGE itself when
 * both are the built ones, else a copy in `folder`.
 */
export function pageFor({ authOrigin = BUILT_AUTH_ORIGIN, modelEndpoint = BUILT_MODEL_ENDPOINT }, folder) {
  const swaps = [
    [BUILT_AUTH_ORIGIN, authOrigin],
    [BUILT_MODEL_ENDPOINT, modelEndpoint]
  ].filter(([from, to]) => from !== to);
  if (swaps.length === 0) return PAGE;
  cpSync(PAGE, folder, { recursive: true });
  for (const entry of readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !/\.(js|html)$/.test(entry.name)) continue;
    const file = join(entry.parentPath, entry.name);
    const text = readFileSync(file, 'utf8');
    const swapped = swaps.reduce((result, [from, to]) => result.split(from).join(to), text);
    if (swapped !== text) writeFileSync(file, swapped);
  }
  return folder;
}
