import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from './testing/fakeBridge';
import { invoke } from './commands';

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
});

afterEach(() => bridge.uninstall());

describe('invoke', () => {
  it('passes the arguments and answers what the command answers', async () => {
    bridge.handle('check_perm', () => 'Authorized');
    await expect(invoke('check_perm', { service: 'kTCCServiceMicrophone' })).resolves.toBe('Authorized');
    expect(bridge.calls).toEqual([{ cmd: 'check_perm', args: { service: 'kTCCServiceMicrophone' } }]);
  });

  it('sends an empty argument object for a command that takes none', async () => {
    bridge.handle('plugin:os|platform', () => 'linux');
    await expect(invoke('plugin:os|platform')).resolves.toBe('linux');
    expect(bridge.calls).toEqual([{ cmd: 'plugin:os|platform', args: {} }]);
  });

  it("rejects with the command's message", async () => {
    bridge.handle('unzip', () => Promise.reject('Failed to open zip archive: missing'));
    await expect(invoke('unzip', { filename: '/x.zip', folder: '/x' })).rejects.toBe(
      'Failed to open zip archive: missing'
    );
  });

  it('rejects, not throws, without the bridge', async () => {
    bridge.uninstall();
    const call = invoke('plugin:os|platform');
    await expect(call).rejects.toThrow('The native bridge is not available');
  });
});

// Checked by the type check only: the map refuses calls the native side would refuse.
export function refusedCalls() {
  // @ts-expect-error an unknown command
  void invoke('check_permission', { service: 'x' });
  // @ts-expect-error a missing argument
  void invoke('unzip', { filename: '/x.zip' });
  // @ts-expect-error an argument of the wrong type
  void invoke('append_audio_data', { filepath: '/m.wav', audioData: 'bytes' });
  // @ts-expect-error a command that takes arguments called without
  void invoke('llm_chat');
  const answer: Promise<string> = invoke('plugin:path|join', { paths: ['a', 'b'] });
  return answer;
}
