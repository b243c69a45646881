// Path plug-in: the app's folders and joining of paths.
import { invoke } from './commands';
import { BaseDirectory } from './fs';

export function appLocalDataDir(): Promise<string> {
  return invoke('plugin:path|resolve_directory', { directory: BaseDirectory.AppLocalData });
}

export function resourceDir(): Promise<string> {
  return invoke('plugin:path|resolve_directory', { directory: BaseDirectory.Resource });
}

export function join(...paths: string[]): Promise<string> {
  return invoke('plugin:path|join', { paths });
}
