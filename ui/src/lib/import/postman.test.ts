import { describe, expect, it } from 'vitest';
import type { Collection } from '../core/types';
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

  it('gives back the same collection when imported', () => {
    const { text, notCarried } = exportPostman(collection);
    expect(notCarried).toEqual([]);
    const back = importPostman(JSON.parse(text));
    expect(back.notCarried).toEqual([]);
    expect(back.collection).toEqual({
      ...collection,
      requests: collection.requests!.map((r) => (r.name.startsWith(' ') ? { ...r, name: 'odd / name' } : r)),
    });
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
      { what: 'environment (a collection file holds one set of variables)', where: ['prod'] },
      { what: 'pipeline', where: ['p'] },
    ]);
  });
});
