import { describe, expect, it } from 'vitest';
import type { AuthProvider, Collection, Request } from '../bridge/contract';
import { withSavedEndpoint } from './saveEndpoint';

const request: Request = {
  name: 'listPets',
  protocol: 'http',
  method: 'GET',
  url: 'https://api/pets',
  query: {},
  headers: {},
};
const bearer: AuthProvider = { name: 'auth', kind: 'bearer', token: '{{token}}' };
const key: AuthProvider = { name: 'auth', kind: 'apiKey', key: 'X-Key', value: '{{apiKey}}', in: 'header' };

describe('withSavedEndpoint', () => {
  const cases: {
    what: string;
    doc: Collection;
    provider: AuthProvider | null;
    providers: AuthProvider[] | undefined;
    auth: string | null;
    reused: boolean;
  }[] = [
    {
      what: 'adds the provider to a collection without any',
      doc: { formatVersion: 1, name: 'c' },
      provider: bearer,
      providers: [bearer],
      auth: 'auth',
      reused: false,
    },
    {
      what: 'reuses one with the same fields under its own name',
      doc: { formatVersion: 1, name: 'c', authProviders: [{ ...bearer, name: 'team token' }] },
      provider: bearer,
      providers: [{ ...bearer, name: 'team token' }],
      auth: 'team token',
      reused: true,
    },
    {
      what: 'a different provider of that name stays; the new one gets a free name',
      doc: { formatVersion: 1, name: 'c', authProviders: [key, { ...key, name: 'auth 2', key: 'Other' }] },
      provider: bearer,
      providers: [key, { ...key, name: 'auth 2', key: 'Other' }, { ...bearer, name: 'auth 3' }],
      auth: 'auth 3',
      reused: false,
    },
    {
      what: 'an endpoint without security saves without auth and adds nothing',
      doc: { formatVersion: 1, name: 'c' },
      provider: null,
      providers: undefined,
      auth: null,
      reused: false,
    },
  ];
  it.each(cases)('$what', ({ doc, provider, providers, auth, reused }) => {
    const before = JSON.stringify(doc);
    const saved = withSavedEndpoint(doc, request, 'List pets', provider);
    expect(saved.collection.authProviders).toEqual(providers);
    expect(saved.providerName).toBe(auth);
    expect(saved.reused).toBe(reused);
    const added = saved.collection.requests!.at(-1)!;
    expect(added.name).toBe('List pets');
    expect(added.auth).toEqual(auth ? { provider: auth } : undefined);
    expect(JSON.stringify(doc)).toBe(before);
  });

  it('keeps every request already there and gives the new one a free name', () => {
    const doc: Collection = { formatVersion: 1, name: 'c', requests: [{ ...request, name: 'List pets' }] };
    const saved = withSavedEndpoint(doc, { ...request, auth: { provider: 'stale' } }, ' List pets ', null);
    expect(saved.collection.requests!.map((r) => r.name)).toEqual(['List pets', 'List pets 2']);
    expect(saved.collection.requests![1].auth).toBeUndefined();
  });
});
