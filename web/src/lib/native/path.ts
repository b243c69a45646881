// Path plug-in: the app's folders and joining of paths.
import { invoke } from './bridge';
import { BaseDirectory } from './fs';

export function appLocalDataDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: BaseDirectory.AppLocalData });
}

export function resourceDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: BaseDirectory.Resource });
}

export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}
