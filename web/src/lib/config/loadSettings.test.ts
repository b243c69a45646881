import { describe, expect, it } from 'vitest';
import { parseSettings } from './loadSettings';

const valid = {
  authUrl: 'https://auth.example.org',
  authPublicKey: 'anon',
  siteUrl: 'https://example.org/',
  modelEndpoint: 'https://models.example.org/v1'
};

describe('parseSettings', () => {
  it('tidies the site and endpoint addresses', () => {
    const settings = parseSettings(JSON.stringify(valid), 'test');
    expect(settings.siteUrl).toBe('https://example.org');
    expect(settings.modelEndpoint).toBe('https://models.example.org/v1/');
  });

  it.each([
    ['a missing key', { ...valid, authPublicKey: undefined }, /authPublicKey/],
    ['an empty key', { ...valid, authUrl: '' }, /authUrl/],
    ['a non-http address', { ...valid, modelEndpoint: 'file:///models/' }, /modelEndpoint/]
  ])('refuses %s', (_, value, message) => {
    expect(() => parseSettings(JSON.stringify(value), 'test')).toThrow(message);
  });

  it('refuses text that is not JSON', () => {
    expect(() => parseSettings('{', 'test')).toThrow(/not JSON/);
  });
});
