import { describe, expect, it } from 'vitest';
import type { Request } from '../core/types';
import { bodyFields, bodyFromFields, mapFromRows, methodHasNoBody, rowsFromMap, storeBody } from './keyValue';

describe('key-value rows', () => {
  it('lists a map in its own order and an absent map as no rows', () => {
    expect(rowsFromMap({ b: '2', a: '1' })).toEqual([
      { key: 'b', value: '2' },
      { key: 'a', value: '1' },
    ]);
    expect(rowsFromMap(undefined)).toEqual([]);
  });

  it.each([
    ['no rows', [], {}],
    [
      'an added row with an empty key adds nothing',
      [
        { key: 'Accept', value: 'a/b' },
        { key: '', value: '' },
      ],
      { Accept: 'a/b' },
    ],
    ['a blank key with a value is still left out', [{ key: '   ', value: 'x' }], {}],
    ['keys are trimmed', [{ key: '  X-Trace  ', value: '1' }], { 'X-Trace': '1' }],
    ['values are kept as typed', [{ key: 'q', value: '  two words ' }], { q: '  two words ' }],
    [
      'a later duplicate wins',
      [
        { key: 'a', value: '1' },
        { key: 'b', value: '2' },
        { key: ' a', value: '3' },
      ],
      { a: '3', b: '2' },
    ],
    ['an empty value is a value', [{ key: 'flag', value: '' }], { flag: '' }],
  ])('%s', (_n, rows, map) => {
    expect(mapFromRows(rows)).toEqual(map);
  });
});

describe('body fields', () => {
  it('start from the request, or JSON and nothing when it has no body', () => {
    const withBody: Request = {
      name: 'x',
      method: 'POST',
      url: 'u',
      body: { contentType: 'text/plain', content: 'hi' },
    };
    expect(bodyFields(withBody)).toEqual({ contentType: 'text/plain', content: 'hi' });
    expect(bodyFields({ name: 'x', method: 'POST', url: 'u' })).toEqual({
      contentType: 'application/json',
      content: '',
    });
  });

  it.each([
    [{ contentType: 'application/json', content: '' }, undefined],
    [
      { contentType: ' text/plain ', content: ' ' },
      { contentType: ' text/plain ', content: ' ' },
    ],
    [
      { contentType: '', content: 'x' },
      { contentType: '', content: 'x' },
    ],
  ])('%j → %j', (fields, body) => {
    expect(bodyFromFields(fields)).toEqual(body);
  });

  it('empty content removes the body from the request, other content replaces it', () => {
    const req: Request = { name: 'x', method: 'POST', url: 'u', body: { contentType: 'a', content: 'b' } };
    storeBody(req, { contentType: 'text/plain', content: 'new' });
    expect(req.body).toEqual({ contentType: 'text/plain', content: 'new' });
    storeBody(req, { contentType: 'text/plain', content: '' });
    expect('body' in req).toBe(false);
  });

  it.each([
    ['GET', true],
    ['HEAD', true],
    ['OPTIONS', true],
    ['POST', false],
    ['PUT', false],
    ['PATCH', false],
    ['DELETE', false],
  ])('%s has no body: %s', (method, none) => {
    expect(methodHasNoBody(method)).toBe(none);
  });
});
