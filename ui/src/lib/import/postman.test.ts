import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { HTTP_METHODS, type Collection, type Request } from '../core/types';
import type { NotCarried } from './common';
import { convertImport } from './convert';
import { COLLECTION_VARIABLES, exportPostman, importPostman, POSTMAN_SCHEMA } from './postman';

const script = (listen: string) => ({ listen, script: { exec: ['pm.test("ok", () => {});'] } });

// A small export as the other program writes it: nested folders, every body mode, hostile names.
const fixture = {
  info: { name: 'Shop\nAPI', schema: POSTMAN_SCHEMA },
  auth: { type: 'bearer', bearer: [{ key: 'token', value: '{{token}}' }] },
  event: [script('prerequest')],
  variable: [
    { key: 'base', value: 'https://shop.test' },
    { key: 'token', value: 's3cret' },
    { key: 'old', value: 'x', disabled: true },
  ],
  item: [
    {
      name: 'Users',
      item: [
        {
          name: 'Admin',
          auth: {
            type: 'basic',
            basic: [
              { key: 'username', value: 'root' },
              { key: 'password', value: 'pä' },
            ],
          },
          item: [
            {
              name: 'List',
              event: [script('test')],
              response: [{ name: 'saved' }],
              request: {
                method: 'get',
                header: [
                  { key: 'Accept', value: 'application/json' },
                  { key: 'X-Off', value: '1', disabled: true },
                ],
                url: {
                  raw: '{{base}}/users?page=2&q=a%20b',
                  query: [
                    { key: 'page', value: '2' },
                    { key: 'q', value: 'a%20b' },
                    { key: 'debug', value: '1', disabled: true },
                  ],
                },
              },
            },
          ],
        },
        {
          name: 'Create',
          request: {
            method: 'POST',
            auth: { type: 'noauth' },
            header: [{ key: 'content-type', value: 'application/vnd.api+json' }],
            url: '{{base}}/users',
            body: { mode: 'raw', raw: '{"name":"{{name}}"}', options: { raw: { language: 'json' } } },
          },
        },
      ],
    },
    {
      name: 'Form',
      request: {
        method: 'POST',
        url: 'https://x.test/f',
        body: {
          mode: 'urlencoded',
          urlencoded: [
            { key: 'a b', value: '{{v}}&' },
            { key: 'z', value: '1', disabled: true },
          ],
        },
      },
    },
    {
      name: 'Multi',
      request: {
        method: 'PUT',
        url: 'https://x.test/m',
        body: {
          mode: 'formdata',
          formdata: [
            { key: 'k', value: 'v', type: 'text' },
            { key: 'doc', type: 'file', src: '/tmp/a.pdf' },
          ],
        },
      },
    },
    {
      name: 'Graph',
      request: {
        method: 'POST',
        url: 'https://x.test/gql',
        body: { mode: 'graphql', graphql: { query: '{ me { id } }', variables: '{"a":1}' } },
      },
    },
    {
      name: 'Upload',
      request: { method: 'POST', url: 'https://x.test/u', body: { mode: 'file', file: { src: '/tmp/x.bin' } } },
    },
    { name: 'Odd', request: { method: 'TRACE', url: 'https://x.test/' } },
    { name: 'Form', request: 'https://x.test/plain?a=1&a=2' },
    {
      name: '',
      request: {
        method: 'DELETE',
        url: { raw: 'https://x.test/items/:id', variable: [{ key: 'id', value: '1' }] },
        auth: { type: 'oauth2' },
      },
    },
  ],
};

describe('importPostman', () => {
  const { collection, notCarried } = importPostman(fixture);
  const byName = Object.fromEntries((collection.requests ?? []).map((r) => [r.name, r]));

  it('flattens folders, keeps order and makes clashing names unique', () => {
    expect(collection.name).toBe('Shop API');
    expect(collection.requests?.map((r) => r.name)).toEqual([
      'Users / Admin / List',
      'Users / Create',
      'Form',
      'Multi',
      'Graph',
      'Upload',
      'Form (2)',
      'Untitled',
    ]);
  });

  it('carries method, URL, query, headers and inherited auth', () => {
    expect(byName['Users / Admin / List']).toEqual({
      name: 'Users / Admin / List',
      protocol: 'http',
      method: 'GET',
      url: '{{base}}/users',
      query: { page: '2', q: 'a b' },
      headers: { Accept: 'application/json', Authorization: `Basic ${btoa('root:p\u00c3\u00a4')}` },
    });
    // noauth on the request stops the collection's bearer token; the typed content type is the body's.
    expect(byName['Users / Create'].headers).toBeUndefined();
    expect(byName['Users / Create'].body).toEqual({
      contentType: 'application/vnd.api+json',
      content: '{"name":"{{name}}"}',
    });
    expect(byName['Form'].headers).toEqual({ Authorization: 'Bearer {{token}}' });
    // A repeated query name cannot live in a map: the query stays in the URL as written.
    expect(byName['Form (2)'].url).toBe('https://x.test/plain?a=1&a=2');
    expect(byName['Form (2)'].query).toBeUndefined();
  });

  it.each([
    ['Form', 'application/x-www-form-urlencoded', 'a%20b={{v}}%26'],
    ['Graph', 'application/json', JSON.stringify({ query: '{ me { id } }', variables: { a: 1 } }, null, 2)],
  ])('turns the %s body into text', (name, contentType, content) => {
    expect(byName[name].body).toEqual({ contentType, content });
  });

  it('keeps the text fields of a multipart form under its own boundary', () => {
    const body = byName['Multi'].body!;
    const boundary = body.contentType.split('boundary=')[1];
    expect(body.contentType).toMatch(/^multipart\/form-data; boundary=/);
    expect(body.content).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="k"\r\n\r\nv\r\n--${boundary}--\r\n`,
    );
  });

  it('makes the collection variables an environment', () => {
    expect(collection.environments).toEqual([
      { name: COLLECTION_VARIABLES, variables: { base: 'https://shop.test', token: 's3cret' } },
    ]);
  });

  it('lists everything it could not carry', () => {
    expect(notCarried).toEqual([
      { what: 'pre-request scripts', where: ['Shop API'] },
      { what: 'tests (scripts run after the response)', where: ['Users / Admin / List'] },
      { what: 'saved example responses', where: ['Users / Admin / List'] },
      { what: 'disabled query parameter debug', where: ['Users / Admin / List'] },
      { what: 'disabled header X-Off', where: ['Users / Admin / List'] },
      { what: 'disabled form field z', where: ['Form'] },
      { what: 'file field doc of a multipart form', where: ['Multi'] },
      { what: 'file body', where: ['Upload'] },
      { what: 'request with the method TRACE (left out)', where: ['Odd'] },
      { what: 'path variables (:name)', where: ['Untitled'] },
      { what: 'oauth2 authentication', where: ['Untitled'] },
      { what: 'disabled variable old', where: ['Shop API'] },
    ]);
  });

  it.each([
    ['not an object', 42],
    ['items of the wrong type', { info: {}, item: [null, 7, 'x', { name: {}, request: 5 }] }],
  ])('reads a broken document (%s) without failing', (_, doc) => {
    const { collection } = importPostman(doc);
    expect(collection.formatVersion).toBe(1);
    expect(collection.name).toBe('Imported collection');
  });

  it('stops at folders nested deeper than it walks', () => {
    let item: Record<string, unknown> = { name: 'leaf', request: { method: 'GET', url: 'https://x.test/' } };
    for (let i = 0; i < 200; i++) item = { name: 'f', item: [item] };
    const { collection, notCarried } = importPostman({ info: { name: 'deep' }, item: [item] });
    expect(collection.requests).toBeUndefined();
    expect(notCarried[0].what).toBe('folders nested too deeply (left out)');
  });

  it('keeps a header named __proto__ as an ordinary header', () => {
    const doc = {
      info: { name: 'p' },
      item: [
        { name: 'r', request: { method: 'GET', url: 'https://x.test/', header: [{ key: '__proto__', value: 'x' }] } },
      ],
    };
    const headers = importPostman(doc).collection.requests![0].headers!;
    expect(Object.keys(headers)).toEqual(['__proto__']);
    expect(JSON.parse(JSON.stringify(headers))).toEqual(JSON.parse('{"__proto__":"x"}'));
  });
});

describe('exportPostman', () => {
  const collection: Collection = {
    formatVersion: 1,
    name: 'Round trip',
    requests: [
      {
        name: 'Users / Admin / List',
        protocol: 'http',
        method: 'GET',
        url: '{{base}}/users',
        query: { 'a&b': 'c d', q: '{{q}}' },
        headers: { Accept: '*/*' },
      },
      { name: 'Users / Admin / Show', protocol: 'http', method: 'GET', url: '{{base}}/users/1' },
      {
        name: 'Users / Create',
        protocol: 'http',
        method: 'POST',
        url: '{{base}}/users',
        body: { contentType: 'application/json', content: '{\n  "a": 1\n}' },
      },
      {
        name: 'Top',
        protocol: 'http',
        method: 'DELETE',
        url: 'https://x.test/',
        headers: { Authorization: 'Bearer t' },
      },
      {
        name: 'Users / Later',
        protocol: 'http',
        method: 'PATCH',
        url: 'https://x.test/',
        body: { contentType: 'text/plain', content: '' },
      },
      { name: ' odd /  name ', protocol: 'http', method: 'HEAD', url: 'https://x.test/' },
    ],
    environments: [{ name: COLLECTION_VARIABLES, variables: { base: 'https://x.test', q: '1' } }],
  };

  it('gives back the same collection when imported, naming a name that would change', () => {
    expect(exportPostman(collection).notCarried).toEqual([
      { what: 'request name that is not one plain line', where: [' odd /  name '] },
    ]);
    const plain = { ...collection, requests: collection.requests!.filter((r) => !r.name.startsWith(' ')) };
    const { text, notCarried } = exportPostman(plain);
    expect(notCarried).toEqual([]);
    const back = importPostman(JSON.parse(text));
    expect(back.notCarried).toEqual([]);
    expect(back.collection).toEqual(plain);
  });

  it('puts flattened names back into folders', () => {
    const doc = JSON.parse(exportPostman(collection).text);
    expect(doc.info.schema).toBe(POSTMAN_SCHEMA);
    expect(doc.item.map((i: { name: string }) => i.name)).toEqual(['Users', 'Top', 'Users', ' odd /  name ']);
    expect(doc.item[0].item.map((i: { name: string }) => i.name)).toEqual(['Admin', 'Create']);
    expect(doc.item[0].item[0].item[0].request.url).toEqual({
      raw: '{{base}}/users?a%26b=c%20d&q={{q}}',
      query: [
        { key: 'a%26b', value: 'c%20d' },
        { key: 'q', value: '{{q}}' },
      ],
    });
  });

  it('lists what a collection file cannot hold', () => {
    const { notCarried } = exportPostman({
      formatVersion: 1,
      name: 'c',
      requests: [
        { name: 'g', protocol: 'grpc', method: 'POST', url: 'x' },
        { name: 'a', method: 'GET', url: 'https://x.test/', auth: { provider: 'sso' } },
      ],
      environments: [{ name: 'dev' }, { name: 'prod' }],
      pipelines: [{ name: 'p' }],
    });
    expect(notCarried).toEqual([
      { what: 'grpc request', where: ['g'] },
      { what: 'auth provider sso', where: ['a'] },
      {
        what: "environment name (a collection file's variables have none; they come back as Collection variables)",
        where: ['dev'],
      },
      { what: 'environment without variables', where: ['dev'] },
      { what: 'environment (a collection file holds one set of variables)', where: ['prod'] },
      { what: 'pipeline', where: ['p'] },
    ]);
  });
});

describe('exporting and importing again', () => {
  const request = (extra: Partial<Request>): Request => ({
    name: 'r',
    protocol: 'http',
    method: 'GET',
    url: 'https://x.test/p',
    ...extra,
  });
  const one = (r: Request, environments?: Collection['environments']): Collection => ({
    formatVersion: 1,
    name: 'c',
    requests: [r],
    ...(environments ? { environments } : {}),
  });

  it.each<[string, Collection, string]>([
    [
      'a query in the URL beside the map',
      one(request({ url: 'https://x.test/p?b=1', query: { c: '2' } })),
      'https://x.test/p?b=1&c=2',
    ],
    [
      'the map before a fragment',
      one(request({ url: 'https://x.test/p#top', query: { 'a b': '&' } })),
      'https://x.test/p?a%20b=%26#top',
    ],
    [
      'a Content-Type header without a body',
      one(request({ headers: { 'content-type': 'text/plain' } })),
      'https://x.test/p',
    ],
    [
      'a URL query with a repeated name',
      one(request({ url: 'https://x.test/p?a=1&a=2', query: { a: '3' } })),
      'https://x.test/p?a=1&a=2&a=3',
    ],
  ])('keeps %s', (_label, collection, raw) => {
    const { text, notCarried } = exportPostman(collection);
    expect(notCarried).toEqual([]);
    expect(JSON.parse(text).item[0].request.url.raw).toBe(raw);
    expect(importPostman(JSON.parse(text))).toEqual({ collection, notCarried: [] });
  });

  it.each<[string, Collection, NotCarried]>([
    [
      'an environment of its own name',
      one(request({}), [{ name: 'prod', variables: { a: '1' } }]),
      {
        what: "environment name (a collection file's variables have none; they come back as Collection variables)",
        where: ['prod'],
      },
    ],
    [
      'a Content-Type header beside a body',
      one(request({ headers: { 'Content-Type': 'a/b' }, body: { contentType: 'c/d', content: 'x' } })),
      { what: "Content-Type header beside the body's type (the header's value becomes the body's type)", where: ['r'] },
    ],
    [
      'header names that differ in case',
      one(request({ headers: { A: '1', a: '2' } })),
      { what: 'header names that differ only in letter case (the last is kept)', where: ['r'] },
    ],
    [
      'a name used twice',
      { formatVersion: 1, name: 'c', requests: [request({}), request({})] },
      { what: 'request name used more than once (numbered)', where: ['r'] },
    ],
  ])('names %s, which it cannot keep', (_label, collection, loss) => {
    expect(exportPostman(collection).notCarried).toEqual([loss]);
  });

  // A seeded run over generated collections: whatever the export does not name comes back as it was.
  it('gives back every collection whose export names no loss', { timeout: 30_000 }, () => {
    const word = fc.constantFrom('a', 'b', 'Users', 'ä ö', '{{id}}', 'x-y', '1', '日本');
    const text = fc.constantFrom('', 'v', 'a b', 'a+b', '&=?#', '%20', '{{token}}', 'é', '\u{1F600}', ' x ', 'l1\nl2');
    const name = fc.array(word, { minLength: 1, maxLength: 3 }).map((parts) => parts.join(' / '));
    const url = fc
      .tuple(
        fc.constantFrom('https://x.test', '{{base}}', 'http://h.test:8080'),
        fc.constantFrom('', '/', '/p', '/a/{{id}}', '/ä'),
        fc.constantFrom('', '?', '?b=1', '?b=1&z=%20', '?a=1&a=2', '?x'),
        fc.constantFrom('', '#', '#top'),
      )
      .map((parts) => parts.join(''));
    const map = (key: fc.Arbitrary<string>) => fc.option(fc.dictionary(key, text, { maxKeys: 3 }), { nil: undefined });
    const generated = fc.record({
      name: name.filter((n) => !n.includes('{')),
      requests: fc.uniqueArray(
        fc.record({
          name,
          protocol: fc.constant('http' as const),
          method: fc.constantFrom(...HTTP_METHODS),
          url,
          query: map(fc.constantFrom('q', 'a', 'b', 'a b', '&', 'é', '{{k}}')),
          headers: map(fc.constantFrom('Accept', 'X-A', 'x-a', 'Content-Type', 'content-type', 'Authorization')),
          body: fc.option(fc.record({ contentType: text, content: text }), { nil: undefined }),
        }),
        { selector: (r) => r.name, maxLength: 5 },
      ),
      environments: fc.array(
        fc.record({ name: fc.constantFrom(COLLECTION_VARIABLES, 'prod', 'dev'), variables: map(word) }),
        { maxLength: 2 },
      ),
    });
    // Leaves out what a document leaves out: empty maps and lists, missing fields.
    const documentOf = (g: typeof generated extends fc.Arbitrary<infer T> ? T : never): Collection =>
      JSON.parse(
        JSON.stringify({ formatVersion: 1, ...g }, (key, value) =>
          key !== '' && typeof value === 'object' && value !== null && Object.keys(value).length === 0
            ? undefined
            : value,
        ),
      );

    let kept = 0;
    fc.assert(
      fc.property(generated, (g) => {
        const collection = documentOf(g);
        const { text, notCarried } = exportPostman(collection);
        if (notCarried.length > 0) return;
        kept++;
        expect(importPostman(JSON.parse(text))).toEqual({ collection, notCarried: [] });
      }),
      { seed: 28, numRuns: 1000 },
    );
    // The property says something only when many runs have nothing to name.
    expect(kept).toBeGreaterThan(100);
  });
});

describe('importPostman carries what other writers put differently', () => {
  const doc = (request: unknown, variable?: unknown) => ({
    info: { name: 'c' },
    item: [{ name: 'r', request }],
    ...(variable ? { variable } : {}),
  });

  it.each<[string, unknown, Partial<Request>, NotCarried[]]>([
    [
      'headers given as one text',
      doc({ url: 'https://x.test/', header: 'Accept: a/b\r\nX-A: 1\nnot a header' }),
      { headers: { Accept: 'a/b', 'X-A': '1' } },
      [{ what: 'header line without a name: not a header', where: ['r'] }],
    ],
    [
      'a Content-Type header of a request without a body',
      doc({ url: 'https://x.test/', header: [{ key: 'content-type', value: 'text/plain' }] }),
      { headers: { 'content-type': 'text/plain' } },
      [],
    ],
    [
      'a URL object without its text',
      doc({
        url: {
          protocol: 'https',
          host: ['api', '{{domain}}'],
          port: '8443',
          path: ['v1', { type: 'string', value: 'users' }],
          query: [{ key: 'a', value: '1' }],
          hash: 'top',
        },
      }),
      { url: 'https://api.{{domain}}:8443/v1/users#top', query: { a: '1' } },
      [],
    ],
    ['a fragment', doc({ url: 'https://x.test/p?a=1#frag' }), { url: 'https://x.test/p#frag', query: { a: '1' } }, []],
    [
      'a raw body that is JSON itself',
      doc({ method: 'POST', url: 'https://x.test/', body: { mode: 'raw', raw: { a: [1, 'x'] } } }),
      { method: 'POST', body: { contentType: 'application/json', content: '{\n  "a": [\n    1,\n    "x"\n  ]\n}' } },
      [],
    ],
    [
      'query text that its list does not match',
      doc({ url: { raw: 'https://x.test/p?a=1&b=2', query: [{ key: 'c', value: '3' }] } }),
      { url: 'https://x.test/p', query: { c: '3' } },
      [{ what: 'query text of the URL that its list of parameters does not match (the list is kept)', where: ['r'] }],
    ],
  ])('%s', (_label, document, fields, notCarried) => {
    const result = importPostman(document);
    expect(result.collection.requests).toEqual([
      { name: 'r', protocol: 'http', method: 'GET', url: 'https://x.test/', ...fields },
    ]);
    expect(result.notCarried).toEqual(notCarried);
  });

  it('names repeated and nameless variables', () => {
    const result = importPostman(
      doc({ url: 'https://x.test/' }, [
        { key: 'a', value: '1' },
        { key: '', value: 'x' },
        { key: 'a', value: '2' },
      ]),
    );
    expect(result.collection.environments).toEqual([{ name: COLLECTION_VARIABLES, variables: { a: '2' } }]);
    expect(result.notCarried).toEqual([
      { what: 'variable without a name (left out)', where: ['c'] },
      { what: 'repeated variable a (the last value is kept)', where: ['c'] },
    ]);
  });

  it('reads a file that starts with a byte order mark and escapes half a surrogate pair', () => {
    const text =
      '\uFEFF' + JSON.stringify(doc({ url: 'https://x.test/', header: [{ key: 'X', value: 'a\ud800b\udc00' }] }));
    expect(text).toContain('\\ud800');
    const { collection, notCarried } = convertImport(text, 'c.json');
    expect(collection.requests?.[0].headers).toEqual({ X: 'a\uFFFDb\uFFFD' });
    expect(notCarried).toEqual([{ what: 'text with half of a surrogate pair (written as \uFFFD)', where: ['r'] }]);
  });
});
