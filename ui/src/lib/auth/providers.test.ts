import { describe, expect, it } from 'vitest';
import type { AuthProvider } from '../core/types';
import {
  AUTH_KINDS,
  describeProvider,
  describeTokenState,
  kindFields,
  newProviderName,
  withField,
  withKind,
} from './providers';

describe('withKind', () => {
  it('keeps the name and the fields both kinds read, and drops the rest', () => {
    const basic: AuthProvider = { name: 'login', kind: 'basic', username: 'ann', password: '{{pw}}' };
    expect(withKind(basic, 'digest')).toEqual({ name: 'login', kind: 'digest', username: 'ann', password: '{{pw}}' });
    expect(withKind(basic, 'bearer')).toEqual({ name: 'login', kind: 'bearer' });
    expect(withKind(basic, 'apiKey')).toEqual({ name: 'login', kind: 'apiKey', in: 'header' });
    expect(withKind({ name: 'k', kind: 'apiKey', key: 'K', in: 'query' }, 'apiKey').in).toBe('query');
    expect(withKind(basic, 'oauth2').grant).toBe('clientCredentials');
  });

  it('leaves every kind with only keys the kind reads', () => {
    const everything: AuthProvider = { name: 'x', kind: 'basic' };
    for (const kind of AUTH_KINDS) for (const f of kindFields(kind)) everything[f.key] = f.key;
    for (const kind of AUTH_KINDS) {
      const keys = Object.keys(withKind(everything, kind)).sort();
      const allowed = ['name', 'kind', ...kindFields(kind).map((f) => f.key)];
      if (kind === 'apiKey') allowed.push('in');
      if (kind === 'oauth2') allowed.push('grant');
      expect(keys).toEqual(allowed.sort());
    }
  });
});

describe('withField', () => {
  it('sets a text and leaves an emptied field out', () => {
    const p: AuthProvider = { name: 'b', kind: 'bearer', token: 'old' };
    expect(withField(p, 'token', '{{t}}')).toEqual({ name: 'b', kind: 'bearer', token: '{{t}}' });
    expect(withField(p, 'token', '')).toEqual({ name: 'b', kind: 'bearer' });
    expect(p.token).toBe('old');
  });
});

describe('newProviderName', () => {
  it('picks a name no provider has', () => {
    expect(newProviderName([])).toBe('auth');
    expect(
      newProviderName([
        { name: 'auth', kind: 'basic' },
        { name: 'auth 2', kind: 'basic' },
      ]),
    ).toBe('auth 3');
  });
});

describe('describeProvider', () => {
  it.each([
    [undefined, 'missing from the collection: the request is not sent'],
    [{ name: 'a', kind: 'basic', username: 'ann' }, 'Basic, as ann'],
    [{ name: 'a', kind: 'apiKey', key: 'api_key', in: 'query' }, 'API key api_key in the query'],
    [{ name: 'a', kind: 'awsSigV4', region: 'eu-west-1', service: 's3' }, 'AWS Signature V4 for s3 in eu-west-1'],
    [{ name: 'a', kind: 'script' }, 'script: not supported, the request is not sent'],
  ] as [AuthProvider | undefined, string][])('%o', (provider, text) => {
    expect(describeProvider(provider)).toBe(text);
  });
});

describe('OAuth 2 in the editor', () => {
  it('shows the fields each grant reads', () => {
    const keys = (grant: Parameters<typeof kindFields>[1]) => kindFields('oauth2', grant).map((f) => f.key);
    expect(keys('clientCredentials')).toEqual(['tokenUrl', 'clientId', 'clientSecret', 'scope', 'audience']);
    expect(keys('authorizationCode')).toContain('redirectPort');
    expect(keys('refreshToken')).toContain('token');
    expect(keys('refreshToken')).not.toContain('authUrl');
    expect(kindFields('oauth2', 'deviceCode').find((f) => f.key === 'authUrl')?.label).toBe('Device authorization URL');
  });

  it('says what the core holds: none, valid until a time, until refused, or expired', () => {
    const now = Date.UTC(2026, 0, 1, 12);
    const cases: [Parameters<typeof describeTokenState>[0], RegExp][] = [
      [undefined, /^No token yet/],
      [{ state: 'none', expiresAt: null }, /^No token yet/],
      [{ state: 'valid', expiresAt: null }, /^Valid until the server refuses it$/],
      [{ state: 'valid', expiresAt: now + 60_000 }, /^Valid until .+\d/],
      [{ state: 'valid', expiresAt: now + 60_000, refreshable: true }, /, then renewed with its refresh token$/],
      [{ state: 'valid', expiresAt: now - 1 }, /^Expired at /],
      [{ state: 'expired', expiresAt: now - 60_000 }, /^Expired at /],
    ];
    for (const [state, expected] of cases) expect(describeTokenState(state, now)).toMatch(expected);
  });
});
