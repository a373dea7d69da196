import { describe, expect, it } from 'vitest';
import { ImportError } from './common';
import { importInsomnia } from './insomnia';

const req = (id: string, parentId: string, extra: Record<string, unknown>) => ({
  _id: id,
  _type: 'request',
  parentId,
  method: 'GET',
  url: 'https://x.test/',
  ...extra,
});

// Resources out of order, as the other program writes them; order comes from metaSortKey.
const fixture = {
  _type: 'export',
  __export_format: 4,
  resources: [
    req('req_2', 'fld_b', {
      name: 'Create',
      method: 'POST',
      metaSortKey: 2,
      url: '{{ _.base }}/users?x=1',
      parameters: [
        { name: 'y', value: '{{ _.user.id }}' },
        { name: 'off', value: '1', disabled: true },
      ],
      headers: [
        { name: 'Content-Type', value: 'application/json' },
        { name: 'X-Id', value: "{% uuid 'v4' %}" },
      ],
      body: { mimeType: 'application/json', text: '{"a":"{{ a }}"}' },
      authentication: { type: 'bearer', token: '{{ _.token }}' },
      preRequestScript: 'insomnia.environment.set("a", 1)',
    }),
    req('req_1', 'fld_b', {
      name: 'List',
      metaSortKey: 1,
      authentication: { type: 'basic', username: 'u', password: 'p' },
    }),
    {
      _id: 'fld_a',
      _type: 'request_group',
      parentId: 'wrk_1',
      name: 'Users',
      environment: { scoped: 1 },
      metaSortKey: 0,
    },
    { _id: 'fld_b', _type: 'request_group', parentId: 'fld_a', name: 'Admin/Ops', metaSortKey: 0 },
    { _id: 'wrk_1', _type: 'workspace', parentId: null, name: 'My API' },
    req('req_3', 'wrk_1', {
      name: 'Form',
      method: 'POST',
      metaSortKey: 5,
      body: {
        mimeType: 'application/x-www-form-urlencoded',
        params: [
          { name: 'a', value: '1' },
          { name: 'b', value: 'x y' },
        ],
      },
    }),
    req('req_4', 'wrk_1', {
      name: 'Multi',
      method: 'POST',
      metaSortKey: 6,
      body: {
        mimeType: 'multipart/form-data',
        params: [
          { name: 'f', type: 'file', fileName: '/a' },
          { name: 't', value: 'v' },
        ],
      },
    }),
    req('req_5', 'wrk_1', {
      name: 'Gql',
      method: 'POST',
      metaSortKey: 7,
      body: { mimeType: 'application/graphql', text: '{"query":"{ me }"}' },
    }),
    req('req_6', 'wrk_1', { name: 'File', method: 'PUT', metaSortKey: 8, body: { fileName: '/tmp/x.bin' } }),
    req('req_7', 'wrk_1', { name: 'Form', metaSortKey: 9, authentication: { type: 'digest', username: 'u' } }),
    { _id: 'ws_1', _type: 'websocket_request', parentId: 'wrk_1', name: 'Live', url: 'wss://x.test' },
    {
      _id: 'env_1',
      _type: 'environment',
      parentId: 'wrk_1',
      name: 'Base Environment',
      data: { base: 'https://x.test', user: { id: 7 } },
    },
    {
      _id: 'env_2',
      _type: 'environment',
      parentId: 'env_1',
      name: 'Prod',
      data: { base: 'https://prod.test', token: 't' },
    },
    { _id: 'env_3', _type: 'environment', parentId: 'env_1', name: 'Prod', data: {} },
    { _id: 'jar_1', _type: 'cookie_jar', parentId: 'wrk_1', name: 'jar', cookies: [{ key: 'sid' }] },
    req('req_8', 'req_9', { name: 'Loop A' }),
    req('req_9', 'req_8', { name: 'Loop B' }),
    req('req_10', 'gone', { name: 'Orphan', metaSortKey: 100 }),
  ],
};

describe('importInsomnia', () => {
  const { collection, notCarried } = importInsomnia(fixture);
  const byName = Object.fromEntries((collection.requests ?? []).map((r) => [r.name, r]));

  it('walks folders in their sort order and hangs orphans from the top', () => {
    expect(collection.name).toBe('My API');
    expect(collection.requests?.map((r) => r.name)).toEqual([
      'Users / Admin/Ops / List',
      'Users / Admin/Ops / Create',
      'Form',
      'Multi',
      'Gql',
      'File',
      'Form (2)',
      'Orphan',
    ]);
  });

  it('carries the request with placeholders in the collection form', () => {
    expect(byName['Users / Admin/Ops / Create']).toEqual({
      name: 'Users / Admin/Ops / Create',
      protocol: 'http',
      method: 'POST',
      url: '{{base}}/users',
      query: { x: '1', y: '{{user.id}}' },
      headers: { 'X-Id': "{% uuid 'v4' %}", Authorization: 'Bearer {{token}}' },
      body: { contentType: 'application/json', content: '{"a":"{{a}}"}' },
    });
    expect(byName['Users / Admin/Ops / List'].headers).toEqual({ Authorization: `Basic ${btoa('u:p')}` });
  });

  it.each([
    ['Form', { contentType: 'application/x-www-form-urlencoded', content: 'a=1&b=x%20y' }],
    ['Gql', { contentType: 'application/json', content: '{"query":"{ me }"}' }],
  ])('turns the %s body into text', (name, body) => {
    expect(byName[name].body).toEqual(body);
  });

  it('keeps the text fields of a multipart form', () => {
    expect(byName['Multi'].body?.content).toContain('name="t"\r\n\r\nv\r\n');
    expect(byName['Multi'].body?.content).not.toContain('name="f"');
  });

  it('makes each sub-environment the base values with its own on top', () => {
    expect(collection.environments).toEqual([
      { name: 'Base Environment', variables: { base: 'https://x.test', 'user.id': '7' } },
      { name: 'Prod', variables: { base: 'https://prod.test', 'user.id': '7', token: 't' } },
      { name: 'Prod (2)', variables: { base: 'https://x.test', 'user.id': '7' } },
    ]);
  });

  it('lists everything it could not carry', () => {
    expect(notCarried).toEqual([
      { what: 'folder environment', where: ['Users'] },
      { what: 'pre-request scripts', where: ['Users / Admin/Ops / Create'] },
      { what: 'disabled query parameter off', where: ['Users / Admin/Ops / Create'] },
      { what: 'template tags ({% … %}), kept as plain text', where: ['Users / Admin/Ops / Create'] },
      { what: 'WebSocket request', where: ['Live'] },
      { what: 'cookies', where: ['jar'] },
      { what: 'file field f of a multipart form', where: ['Multi'] },
      { what: 'file body', where: ['File'] },
      { what: 'digest authentication', where: ['Form (2)'] },
      { what: 'entries whose folders form a loop (left out)', where: ['Loop A', 'Loop B'] },
    ]);
  });

  it('reads a broken export without failing', () => {
    const { collection } = importInsomnia({
      _type: 'export',
      resources: [null, 3, { _type: 'request', _id: 'r', parentId: 'r', name: {} }],
    });
    expect(collection.requests?.map((r) => r.name)).toEqual(['Untitled']);
  });
});

describe('chained environments', () => {
  // Each environment hangs under the one before it, with `width` variables of its own.
  const chain = (length: number, width: number) => ({
    _type: 'export',
    resources: [
      { _id: 'wrk', _type: 'workspace', name: 'W' },
      ...Array.from({ length }, (_, i) => ({
        _id: `env_${i}`,
        _type: 'environment',
        parentId: i === 0 ? 'wrk' : `env_${i - 1}`,
        name: `E${i}`,
        data: Object.fromEntries(Array.from({ length: width }, (_, k) => [`v${i}_${k}`, 'x'])),
      })),
    ],
  });

  it('stops at the nesting limit, holding each value once per environment', () => {
    const { collection, notCarried } = importInsomnia(chain(80, 1));
    const envs = collection.environments ?? [];
    expect(envs).toHaveLength(63);
    expect(Object.keys(envs[62].variables ?? {})).toHaveLength(63);
    expect(notCarried).toEqual([
      { what: 'environments nested too deeply (left out, with those under them)', where: ['E63'] },
    ]);
  });

  // Reaching the bound takes some 200,000 copies, slow on a loaded machine.
  it('refuses a chain whose copies would outgrow the bound', { timeout: 30_000 }, () => {
    expect(() => importInsomnia(chain(60, 150))).toThrow(
      new ImportError(
        'The environments would hold more than 200,000 variables or 32 MB of text, as each nested environment ' +
          "repeats its parents' values. Nothing was imported.",
      ),
    );
  });
});
