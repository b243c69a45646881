// File-system plug-in. Relative paths are resolved against `baseDir`; the
// plug-in's scope allows only the app's local data and resource folders.
import { invoke } from './commands';

export enum BaseDirectory {
  Resource = 11,
  AppLocalData = 15
}

export interface FsOptions {
  baseDir?: BaseDirectory;
}

export interface MkdirOptions extends FsOptions {
  recursive?: boolean;
}

export type RemoveOptions = MkdirOptions;

export function exists(path: string, options: FsOptions = {}): Promise<boolean> {
  return invoke('plugin:fs|exists', { path, options });
}

/** What stat answers; times are milliseconds since the epoch. */
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number;
  atime: number;
  birthtime: null;
  readonly: boolean;
  mode: number;
  dev: number;
  ino: number;
  nlink: number;
  uid: number;
  gid: number;
  rdev: number;
  blksize: number;
  blocks: number;
}

export function stat(path: string, options: FsOptions = {}): Promise<FileInfo> {
  return invoke('plugin:fs|stat', { path, options });
}

export function mkdir(path: string, options: MkdirOptions = {}): Promise<void> {
  return invoke('plugin:fs|mkdir', { path, options });
}

export function remove(path: string, options: RemoveOptions = {}): Promise<void> {
  return invoke('plugin:fs|remove', { path, options });
}

/** Creates (or truncates) a file; the handle is closed at once. */
export async function create(path: string, options: FsOptions = {}): Promise<void> {
  const rid = await invoke('plugin:fs|create', { path, options });
  await invoke('plugin:resources|close', { rid });
}

export function writeTextFile(path: string, data: string, options: FsOptions = {}): Promise<void> {
  return invoke('plugin:fs|write_text_file', { path, data, options });
}

export function readTextFile(path: string, options: FsOptions = {}): Promise<string> {
  return invoke('plugin:fs|read_text_file', { path, options });
}

export function rename(oldPath: string, newPath: string, options: FsOptions = {}): Promise<void> {
  return invoke('plugin:fs|rename', {
    oldPath,
    newPath,
    options: { fromPathBaseDir: options.baseDir, toPathBaseDir: options.baseDir }
  });
}
