// Reads the deployment settings at build time (from vite.config.ts). The file
// is web/velmora.settings.json unless VELMORA_SETTINGS names another one.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

export interface VelmoraSettings {
  /** Address of the hosted sign-in service. */
  authUrl: string;
  /** The sign-in service's public (anonymous) client key. */
  authPublicKey: string;
  /** The product web site: sign-in return, terms and privacy pages. */
  siteUrl: string;
  /** The model-download endpoint; archive names are appended to it. */
  modelEndpoint: string;
}

const KEYS: (keyof VelmoraSettings)[] = ['authUrl', 'authPublicKey', 'siteUrl', 'modelEndpoint'];
const ADDRESSES: (keyof VelmoraSettings)[] = ['authUrl', 'siteUrl', 'modelEndpoint'];

export function parseSettings(text: string, source: string): VelmoraSettings {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new Error(`Settings file ${source} is not JSON: ${String(error)}`);
  }
  if (typeof value !== 'object' || value === null) throw new Error(`Settings file ${source} holds no object`);
  const record = value as Record<string, unknown>;
  const settings = {} as VelmoraSettings;
  for (const key of KEYS) {
    const field = record[key];
    if (typeof field !== 'string' || field === '') throw new Error(`Settings file ${source}: "${key}" must be a text`);
    settings[key] = field;
  }
  for (const key of ADDRESSES) {
    const url = new URL(settings[key]);
    if (url.protocol !== 'https:' && url.protocol !== 'http:')
      throw new Error(`Settings file ${source}: "${key}" must be an http(s) address`);
  }
  // Archive names are appended, and site paths begin with "/".
  if (!settings.modelEndpoint.endsWith('/')) settings.modelEndpoint += '/';
  settings.siteUrl = settings.siteUrl.replace(/\/+$/, '');
  return settings;
}

export function loadSettings(root: string, env: Record<string, string | undefined> = process.env): VelmoraSettings {
  const file = resolve(root, env.VELMORA_SETTINGS || 'velmora.settings.json');
  return parseSettings(readFileSync(file, 'utf8'), file);
}
