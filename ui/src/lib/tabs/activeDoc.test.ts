import { describe, expect, it } from 'vitest';
import type { ResolvedEndpoint } from '../core/types';
import { providers, type ApiProvider } from '../providers/providers.svelte';
import { activeDoc } from './activeDoc.svelte';
import { tabs } from './tabs.svelte';

const endpoint = (method: string, url: string): ResolvedEndpoint => ({
  request: { name: `${method} ${url}`, method, url },
  tag: 'pets',
  summary: null,
  description: null,
  parameters: [],
  responses: [],
  bodyDoc: null,
});

describe('activeDoc', () => {
  it('follows the active tab and the provider list', () => {
    expect(activeDoc.doc).toBeUndefined();
    expect(activeDoc.resolvedRequests).toEqual([]);
    expect(activeDoc.request).toBeUndefined();

    // A provider that is not (or no longer) known resolves to nothing.
    tabs.openProvider('p1', 'Pets API');
    expect(activeDoc.provider).toBeUndefined();
    expect(activeDoc.resolvedRequests).toEqual([]);

    const list = [endpoint('GET', '{{baseUrl}}/pets'), endpoint('POST', '{{baseUrl}}/pets')];
    providers.providers = [{ id: 'p1', name: 'Pets API', url: 'http://x', endpoints: list, tags: [], document: null, status: 'online', lastFetched: 1, error: null } as ApiProvider];
    expect(activeDoc.provider?.name).toBe('Pets API');
    expect(activeDoc.requests.map((r) => r.method)).toEqual(['GET', 'POST']);
    expect(activeDoc.resolvedRequest).toBeUndefined();
    expect(activeDoc.request).toBeUndefined();

    tabs.openEndpoint('p1', 'POST {{baseUrl}}/pets', 'Create');
    expect(activeDoc.resolvedRequests).toHaveLength(1);
    expect(activeDoc.request?.method).toBe('POST');
    expect(activeDoc.resolvedRequest?.tag).toBe('pets');

    tabs.openEndpoint('p1', 'PATCH {{baseUrl}}/gone', 'Gone');
    expect(activeDoc.resolvedRequests).toEqual([]);
    expect(activeDoc.request).toBeUndefined();

    tabs.newRequest();
    expect(activeDoc.provider).toBeUndefined();
    expect(activeDoc.resolvedRequests).toEqual([
      { request: activeDoc.request, tag: null, summary: null, description: null, parameters: [], responses: [], bodyDoc: null },
    ]);
    expect(activeDoc.request?.name).toBe('New request');
    // The request is the tab's own: edits made through activeDoc land in the tab.
    activeDoc.request!.url = 'https://example.com';
    const d = tabs.active!.doc;
    expect(d.kind === 'request' && d.req.url).toBe('https://example.com');
  });
});
