import { describe, expect, it, vi } from 'vitest';
import { guardMoves, guardTarget } from './guard';

describe('guardTarget', () => {
  it.each([
    // signed in, audio, mic, models -> first screen
    [false, true, true, true, '/auth'],
    [false, false, false, false, '/auth'],
    [true, false, true, false, '/auth/permission'],
    [true, true, false, true, '/auth/permission'],
    [true, true, true, false, '/auth/download'],
    [true, true, true, true, '/private/dashboard']
  ])('signed in %s, audio %s, mic %s, models %s: %s', async (signedIn, audio, mic, models, target) => {
    const modelsPresent = vi.fn(async () => models);
    expect(await guardTarget({ signedIn, audioPermsEnabled: audio, micPermsEnabled: mic, modelsPresent })).toBe(target);
  });

  it('asks for the models only once the user and both permissions are there', async () => {
    const modelsPresent = vi.fn(async () => true);
    await guardTarget({ signedIn: true, audioPermsEnabled: false, micPermsEnabled: true, modelsPresent });
    expect(modelsPresent).not.toHaveBeenCalled();
  });

  it('passes a failed model check on', async () => {
    const modelsPresent = vi.fn(async () => {
      throw 'forbidden path';
    });
    await expect(
      guardTarget({ signedIn: true, audioPermsEnabled: true, micPermsEnabled: true, modelsPresent })
    ).rejects.toBe('forbidden path');
  });
});

describe('guardMoves', () => {
  it.each([
    ['/private/dashboard', '/private/note', false],
    ['/private/dashboard', '/private/calendar', false],
    ['/private/dashboard', '/private/dashboard', false],
    ['/private/dashboard', '/', true],
    ['/private/dashboard', '/auth/callback', true],
    ['/auth', '/private/note', true],
    ['/auth/permission', '/private/note', true],
    ['/auth/download', '/private/dashboard', true]
  ])('answer %s with the page at %s moves it: %s', (target, pathname, moves) => {
    expect(guardMoves(target, pathname)).toBe(moves);
  });
});
