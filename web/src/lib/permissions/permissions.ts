// The page's permission calls: the native check_perm and request_perm commands.
import { toast } from 'svelte-sonner';
import { invoke } from '$lib/native/commands';
import { permissionState } from '$lib/stores/app.svelte';

export const MICROPHONE = 'kTCCServiceMicrophone';
export const AUDIO_CAPTURE = 'kTCCServiceAudioCapture';

export type RequestAnswer = 'granted' | 'denied';

async function checkOne(service: string, apply: (held: boolean) => void): Promise<void> {
  try {
    const answer = await invoke('check_perm', { service });
    console.log('Permission check result:', answer);
    apply(answer === 'Authorized');
  } catch (error) {
    console.error('Permission check failed:', error);
  }
}

export async function checkPermissions(): Promise<void> {
  await checkOne(MICROPHONE, (held) => (permissionState.micPermsEnabled = held));
  await checkOne(AUDIO_CAPTURE, (held) => (permissionState.audioPermsEnabled = held));
}

async function request(service: string, deniedText: string): Promise<RequestAnswer> {
  try {
    await invoke('request_perm', { service });
    return 'granted';
  } catch (error) {
    toast.error(deniedText, { duration: 5000 });
    console.error('Permission denied:', error);
    return 'denied';
  }
}

export function requestMicPermission(): Promise<RequestAnswer> {
  return request(
    MICROPHONE,
    'Microphone Permission Was not granted. Please open system Settings > Privacy & Security > Microphone & allow Velmora to access microphone.'
  );
}

export function requestAudioPermission(): Promise<RequestAnswer> {
  return request(
    AUDIO_CAPTURE,
    "Audio Permission Was not granted. Please open system Settings > Privacy & Security > 'Screen & System Audio Recording' & allow Velmora to access audio."
  );
}
