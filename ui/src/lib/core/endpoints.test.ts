import { describe, expect, it } from 'vitest';
import { resolvedEndpoint } from '../../test/endpoints';
import type { ResolvedEndpoint } from './types';
import { displayPath, endpointLabel, groupEndpoints, pathGroup } from './endpoints';

function ep(
  method: string,
  url: string,
  opts: { name?: string; tag?: string | null; summary?: string | null } = {},
): ResolvedEndpoint {
  return resolvedEndpoint(
    { name: opts.name ?? '', method, url },
    { tag: opts.tag ?? null, summary: opts.summary ?? null },
  );
}

describe('endpointLabel', () => {
  it.each([
    ['getUserById_1', 'Get user by id'],
    ['listHTTPServers', 'List http servers'],
    ['find_pets_by_status', 'Find pets by status'],
    ['_3', '_3'],
    ['GET /pets', 'GET /pets'],
    ['pets/list', 'pets/list'],
    ['get\tpets', 'get\tpets'],
    ['__--__', '__--__'],
    ['delete-pet--now', 'Delete pet now'],
    ['XMLParser', 'Xml parser'],
    ['v2Items_10_2', 'V2 items 10'],
    ['already done', 'already done'],
    ['', ''],
    ['ÉtéList', 'Étélist'],
  ])('name %j gives %j', (name, expected) => {
    expect(endpointLabel(ep('GET', '/x', { name }))).toBe(expected);
  });

  it('prefers a non-empty summary, ignores an empty one', () => {
    expect(endpointLabel(ep('GET', '/x', { name: 'listPets', summary: 'All the pets' }))).toBe('All the pets');
    expect(endpointLabel(ep('GET', '/x', { name: 'listPets', summary: '' }))).toBe('List pets');
  });
});

describe('displayPath and pathGroup', () => {
  it.each([
    ['https://api.example.com/v1/pets?limit=5', '/v1/pets', '/v1'],
    ['HTTP://API.EXAMPLE.COM:8080/v1/pets', '/v1/pets', '/v1'],
    ['{{baseUrl}}/pets/{{petId}}', '/{{baseUrl}}/pets/{{petId}}', '/{{baseUrl}}'],
    ['https://api.example.com', '/', '/'],
    ['https://api.example.com?x=1', '/', '/'],
    ['/pets', '/pets', '/pets'],
    ['pets', '/pets', '/pets'],
    ['', '/', '/'],
    ['//double//slash', '//double//slash', '/double'],
    ['git+ssh://host/repo', '/repo', '/repo'],
    ['1http://host/a', '/1http://host/a', '/1http:'],
    ['/a?b/c', '/a', '/a'],
  ])('%j', (url, path, group) => {
    expect(displayPath(url)).toBe(path);
    expect(pathGroup(url)).toBe(group);
  });
});

describe('groupEndpoints', () => {
  it('groups by tag, else by first path segment, keeping first-seen group order and input order', () => {
    const list = [
      ep('GET', '{{baseUrl}}/pets', { tag: 'pets' }),
      ep('GET', '{{baseUrl}}/store/inventory'),
      ep('POST', '{{baseUrl}}/pets', { tag: 'pets' }),
      ep('GET', 'https://h/users/1', { tag: '' }),
      ep('DELETE', '{{baseUrl}}/pets/{{id}}'),
      ep('GET', 'https://h/users/2'),
    ];
    const groups = groupEndpoints(list);
    expect(groups.map((g) => [g.name, g.items.map((i) => i.id)])).toEqual([
      ['pets', ['GET {{baseUrl}}/pets', 'POST {{baseUrl}}/pets']],
      ['/{{baseUrl}}', ['GET {{baseUrl}}/store/inventory', 'DELETE {{baseUrl}}/pets/{{id}}']],
      ['/users', ['GET https://h/users/1', 'GET https://h/users/2']],
    ]);
    expect(groups[0].items[0].endpoint).toBe(list[0]);
    expect(groups[0].items[0].req).toBe(list[0].request);
  });

  it('gives no groups for no endpoints', () => {
    expect(groupEndpoints([])).toEqual([]);
  });

  it("keys an item by the core's identity of its endpoint", () => {
    const [group] = groupEndpoints([{ ...ep('GET', '{{baseUrl}}/pets'), id: 'GET from the core' }]);
    expect(group.items[0].id).toBe('GET from the core');
  });
});
