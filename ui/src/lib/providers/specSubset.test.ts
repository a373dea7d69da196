import { describe, expect, it } from 'vitest';
import { localRefs, resolvePointer, specSubset } from './specSubset';

// A ticked endpoint as the core resolved it: only its path key and method matter here.
const op = (method: string, path: string) => ({ path, request: { name: '', method, url: '' } });

const PETS = {
  openapi: '3.0.3',
  info: { title: 'Pets', version: '1' },
  servers: [{ url: 'https://pets.test/v1/' }],
  security: [{ rootKey: [] }],
  tags: [{ name: 'pets', description: 'All pets' }, { name: 'store' }, 'stray'],
  paths: {
    '/pets/{petId}': {
      summary: 'One pet',
      parameters: [{ name: 'petId', in: 'path', required: true, schema: { type: 'string' } }],
      get: {
        tags: ['pets', 7],
        security: [{ oauth: ['read'] }, 'x'],
        responses: { '200': { content: { 'application/json': { schema: { $ref: '#/components/schemas/Pet' } } } } },
      },
      delete: { tags: ['store'], responses: { '204': { description: 'gone' } } },
    },
    '/orders': {
      post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/Order' } } } } },
    },
    '/broken': 'not an item',
  },
  components: {
    schemas: {
      Pet: {
        type: 'object',
        properties: {
          owner: { $ref: '#/components/schemas/Owner' },
          tags: { type: 'array', items: { $ref: '#/components/schemas/Pet' } },
        },
      },
      Owner: {
        type: 'object',
        properties: { pet: { $ref: '#/components/schemas/Pet' }, gone: { $ref: '#/components/schemas/Missing' } },
      },
      Order: { type: 'object' },
      'a/b~c': { type: 'string' },
    },
    securitySchemes: { oauth: { type: 'oauth2' }, rootKey: { type: 'apiKey' }, unused: { type: 'http' } },
  },
};

describe('resolvePointer', () => {
  const doc = { a: { 'x/y': { 'm~n': 1 }, list: [{ b: 2 }] }, __proto__x: 3 };
  it.each([
    ['#/a/x~1y/m~0n', { value: 1 }],
    ['#/a/list', { value: [{ b: 2 }] }],
    ['#/a/list/0', null],
    ['#/a/missing', null],
    ['#/a/x~1y/m~0n/deeper', null],
    ['#/constructor', null],
    ['#/a/toString', null],
    ['other.json#/a', null],
  ])('%s', (ref, expected) => {
    expect(resolvePointer(doc, ref)).toEqual(expected);
  });
});

describe('localRefs', () => {
  it('finds local references at any depth, ignoring others and non-texts', () => {
    const value = {
      a: [{ $ref: '#/x' }, { b: { $ref: 'file.json#/y' } }],
      c: { $ref: 5 },
      d: { $ref: '#/z', e: { $ref: '#/w' } },
    };
    expect(localRefs(value).sort()).toEqual(['#/w', '#/x', '#/z']);
  });

  it('survives nesting far deeper than the call stack', () => {
    let value: unknown = { $ref: '#/bottom' };
    for (let i = 0; i < 200000; i++) value = { n: value };
    expect(localRefs(value)).toEqual(['#/bottom']);
  });
});

describe('specSubset', () => {
  it('copies one ticked operation with its path-level parts and the schemas it reaches, cycles included', () => {
    const subset = specSubset(PETS, [op('GET', '/pets/{petId}')]);
    expect(subset).toEqual({
      openapi: '3.0.3',
      info: PETS.info,
      servers: PETS.servers,
      security: PETS.security,
      tags: [{ name: 'pets', description: 'All pets' }],
      paths: {
        '/pets/{petId}': {
          get: PETS.paths['/pets/{petId}'].get,
          summary: 'One pet',
          parameters: PETS.paths['/pets/{petId}'].parameters,
        },
      },
      components: {
        schemas: { Pet: PETS.components.schemas.Pet, Owner: PETS.components.schemas.Owner },
        securitySchemes: { oauth: { type: 'oauth2' }, rootKey: { type: 'apiKey' } },
      },
    });
    expect(Object.keys(subset as object)).toEqual([
      'openapi',
      'info',
      'servers',
      'security',
      'tags',
      'paths',
      'components',
    ]);
  });

  it.each([
    ['nothing ticked', []],
    ['a path that is not in the document', [op('GET', '/nope')]],
    ['a path key with doubled braces', [op('GET', '/pets/{{petId}}')]],
    ['a method its path does not have', [op('PUT', '/pets/{petId}')]],
    ['a path item that is not an object', [op('GET', '/broken')]],
  ])('%s gives nothing', (_name, ticked) => {
    expect(specSubset(PETS, ticked)).toBeNull();
  });

  it.each([
    ['not an object', [1, 2]],
    ['no paths', { openapi: '3.0.0' }],
    ['paths as a list', { paths: [] }],
    ['null', null],
  ])('a document that is %s gives nothing', (_name, doc) => {
    expect(specSubset(doc, [op('GET', '/a')])).toBeNull();
  });

  it('keeps only the ticked operations of a path, in method order, and an unrelated schema stays out', () => {
    const subset = specSubset(PETS, [op('POST', '/orders'), op('DELETE', '/pets/{petId}')]) as Record<string, any>;
    expect(Object.keys(subset.paths)).toEqual(['/pets/{petId}', '/orders']);
    expect(Object.keys(subset.paths['/pets/{petId}'])).toEqual(['delete', 'summary', 'parameters']);
    expect(subset.components.schemas).toEqual({ Order: { type: 'object' } });
    expect(subset.tags).toEqual([{ name: 'store' }]);
    // the root security list names its scheme even though no ticked operation does
    expect(subset.components.securitySchemes).toEqual({ rootKey: { type: 'apiKey' } });
  });

  it('finds an endpoint by its path key whatever the servers say, and keeps the root keys in their order', () => {
    const doc = {
      swagger: '2.0',
      host: 'h',
      basePath: '/b',
      schemes: ['https'],
      servers: [{ url: '/rel' }],
      paths: { '/a': { get: {} } },
    };
    expect(specSubset(doc, [op('GET', '/a')])).toEqual({
      swagger: '2.0',
      servers: [{ url: '/rel' }],
      basePath: '/b',
      host: 'h',
      schemes: ['https'],
      paths: { '/a': { get: {} } },
    });
  });

  it('finds swagger security definitions, escapes odd scheme names and keeps odd keys as plain members', () => {
    const doc = {
      paths: {
        '/a': {
          get: { security: [{ 'a/b~c': [] }, { __proto__x: [] }], parameters: [{ $ref: '#/definitions/__proto__' }] },
        },
      },
      securityDefinitions: { 'a/b~c': { type: 'basic' } },
      components: { securitySchemes: {} },
      definitions: JSON.parse('{"__proto__": {"type": "string", "polluted": true}}'),
    };
    const subset = specSubset(doc, [op('GET', '/a')]) as Record<string, any>;
    expect(subset.securityDefinitions).toEqual({ 'a/b~c': { type: 'basic' } });
    expect(subset.components).toBeUndefined();
    expect(JSON.parse(JSON.stringify(subset)).definitions).toEqual(
      JSON.parse('{"__proto__": {"type": "string", "polluted": true}}'),
    );
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(subset.definitions)).toBe(Object.prototype);
  });

  it('nests a reference into a member placed earlier and leaves the document untouched', () => {
    const doc = {
      paths: {
        '/a': { get: { x: { $ref: '#/components/schemas' }, y: { $ref: '#/components/schemas/B/properties/c' } } },
      },
      components: { schemas: { B: { properties: { c: { $ref: '#/components/other' } } } }, other: { type: 'integer' } },
    };
    const before = JSON.stringify(doc);
    const subset = specSubset(doc, [op('GET', '/a')]) as Record<string, any>;
    expect(subset.components).toEqual({ schemas: doc.components.schemas, other: { type: 'integer' } });
    subset.components.schemas.B.properties.c = 'changed';
    expect(JSON.stringify(doc)).toBe(before);
  });
});
