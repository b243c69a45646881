// The deployment settings, fixed when the page is built (see loadSettings.ts).
import type { VelmoraSettings } from './loadSettings';

declare const __VELMORA_SETTINGS__: VelmoraSettings;

export const settings: VelmoraSettings = __VELMORA_SETTINGS__;

/** The product web site's page at `path` ("/terms-of-use"). */
export function siteUrl(path: string): string {
  return settings.siteUrl + path;
}

/** The download address of a model archive ("parakeet.zip"). */
export function modelUrl(archive: string): string {
  return settings.modelEndpoint + archive;
}
