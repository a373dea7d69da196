import { describe, expect, it } from 'vitest';
import { resolvedEndpoint } from '../../test/endpoints';
import type { ResolvedEndpoint } from '../core/types';
import { providers, type ApiProvider } from './providers.svelte';
import { activeDoc } from './activeDoc.svelte';
import { requestEndpoint } from '../core/endpoints';
import { isEdited } from '../tabs/tabModel';
import { tabs } from '../tabs/tabs.svelte';

const endpoint = (method: string, url: string): ResolvedEndpoint =>
  resolvedEndpoint({ name: `${method} ${url}`, method, url }, { tag: 'pets' });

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
    providers.providers = [
      {
        id: 'p1',
        name: 'Pets API',
        url: 'http://x',
        endpoints: list,
        tags: [],
        hasDocument: false,
        status: 'online',
        lastFetched: 1,
        error: null,
      } as ApiProvider,
    ];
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
    // A request of a collection is shown as an endpoint of no description.
    expect(activeDoc.resolvedRequests).toEqual([requestEndpoint(activeDoc.request!)]);
    expect(activeDoc.resolvedRequests[0].id).toBe('');
    expect(activeDoc.request?.name).toBe('New request');
    // The request is the tab's own: edits made through activeDoc land in the tab.
    activeDoc.request!.url = 'https://example.com';
    const d = tabs.active!.doc;
    expect(d.kind === 'request' && d.req.url).toBe('https://example.com');
  });

  it('keeps an edited endpoint request across refreshes until it is reset, while unedited ones follow the provider', () => {
    const record = (list: ResolvedEndpoint[]) =>
      ({
        id: 'p2',
        name: 'Pets',
        url: 'http://x',
        endpoints: list,
        tags: [],
        hasDocument: false,
        status: 'online',
        lastFetched: 1,
        error: null,
      }) as ApiProvider;
    const v1 = [endpoint('GET', '{{baseUrl}}/pets'), endpoint('GET', '{{baseUrl}}/owners')];
    providers.providers = [record(v1)];
    tabs.openEndpoint('p2', 'GET {{baseUrl}}/owners', 'Owners');
    tabs.openEndpoint('p2', 'GET {{baseUrl}}/pets', 'Pets');
    const petsTab = tabs.activeId!;

    // The first edit copies the request: the provider's record is left as described.
    activeDoc.editable()!.method = 'POST';
    activeDoc.editable()!.query = { limit: '5' };
    expect(v1[0].request).toEqual({ name: 'GET {{baseUrl}}/pets', method: 'GET', url: '{{baseUrl}}/pets' });
    expect(activeDoc.request).toMatchObject({ method: 'POST', query: { limit: '5' } });
    expect(isEdited(tabs.active!)).toBe(true);

    // A refresh delivers new records; the edited tab keeps its request, the other tab shows the new one.
    const v2 = [
      {
        ...endpoint('GET', '{{baseUrl}}/pets'),
        summary: 'List pets',
        request: { name: 'listPets', method: 'GET', url: '{{baseUrl}}/pets', headers: { Accept: 'application/json' } },
      },
      {
        ...endpoint('GET', '{{baseUrl}}/owners'),
        request: { name: 'owners v2', method: 'GET', url: '{{baseUrl}}/owners' },
      },
    ];
    providers.providers = [record(v2)];
    expect(activeDoc.request).toMatchObject({ method: 'POST', query: { limit: '5' }, url: '{{baseUrl}}/pets' });
    expect(activeDoc.resolvedRequest?.summary).toBe('List pets');
    // Opening the endpoint again from the sidebar keeps the edits.
    tabs.openEndpoint('p2', 'GET {{baseUrl}}/pets', 'Pets again');
    expect(activeDoc.request?.method).toBe('POST');
    tabs.activate('e:p2:GET {{baseUrl}}/owners');
    expect(isEdited(tabs.active!)).toBe(false);
    expect(activeDoc.request?.name).toBe('owners v2');

    // Gone from the description, the edited request is still the tab's; reset returns to the description.
    tabs.activate(petsTab);
    providers.providers = [record([v2[1]])];
    expect(activeDoc.request).toMatchObject({ method: 'POST', url: '{{baseUrl}}/pets' });
    providers.providers = [record(v2)];
    tabs.resetEndpoint(petsTab);
    expect(isEdited(tabs.active!)).toBe(false);
    expect(activeDoc.request).toBe(v2[0].request);

    // Closing the provider's tabs leaves the others.
    tabs.newRequest();
    tabs.closeProvider('p2');
    expect(tabs.tabs.map((t) => t.id)).not.toContain(petsTab);
    expect(tabs.tabs.some((t) => t.id.startsWith('e:p2:'))).toBe(false);
    expect(tabs.active?.doc.kind).toBe('request');
  });
});
