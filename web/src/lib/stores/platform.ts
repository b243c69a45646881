// The platform the page runs on, asked once of the OS-information plug-in.
import { platform } from '$lib/native/os';

let windows: Promise<boolean> | null = null;

/** True when the OS-information plug-in names the platform "windows". */
export function isWindows(): Promise<boolean> {
  windows ??= platform().then(
    (name) => name === 'windows',
    () => false
  );
  return windows;
}
