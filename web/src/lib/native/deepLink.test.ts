import { describe, expect, it } from 'vitest';
import { deepLinkTarget } from './deepLink';

const signedOut = { signedIn: false };

describe('deepLinkTarget', () => {
  it.each([
    [['velmora://auth/callback?code=abc'], '/auth/callback?code=abc'],
    [['velmora://auth/callback?code=abc&state=x'], '/auth/callback?code=abc&state=x'],
    [['velmora://auth/callback?code=abc', 'velmora://auth/callback?code=other'], '/auth/callback?code=abc'],
    // A return without a usable code: its screen shows the error and leads to sign-in.
    [['velmora://auth/callback'], '/auth/callback'],
    [['velmora://auth/callback?code='], '/auth/callback'],
    [['velmora://auth/callback?state=x'], '/auth/callback'],
    [['velmora://auth/callback?x=1&code=abc'], '/auth/callback'],
    [['velmora://auth/callback#code=abc'], '/auth/callback']
  ])('%j leads to %s', (urls, target) => {
    expect(deepLinkTarget(urls, signedOut)).toBe(target);
  });

  it.each([
    ['another page', ['velmora://private/dashboard']],
    ['a longer path', ['velmora://auth/callbacks']],
    ['a path around the callback', ['velmora://auth/callback/../../private/note?code=1']],
    ['a protocol-relative rest', ['velmora:////evil.example/auth/callback?code=1']],
    ['another scheme', ['https://evil.example/auth/callback?code=abc']],
    ['the callback second', ['velmora://private/dashboard', 'velmora://auth/callback?code=abc']],
    ['an empty list', []],
    ['no list', 'velmora://auth/callback?code=abc'],
    ['a number', [42]]
  ])('ignores %s', (_, urls) => {
    expect(deepLinkTarget(urls, signedOut)).toBeNull();
  });

  it.each([
    ['the sign-in return', ['velmora://auth/callback?code=abc']],
    ['a return with more parameters', ['velmora://auth/callback?code=abc&state=x']],
    ['a return without a code', ['velmora://auth/callback']]
  ])('ignores %s while a user is signed in', (_, urls) => {
    expect(deepLinkTarget(urls, { signedIn: true })).toBeNull();
  });
});
