import { describe, expect, it } from 'vitest';
import { resolvedEndpoint } from '../../test/endpoints';
import type { ParamDoc, Request, ResolvedEndpoint } from '../core/types';
import {
  bodyBlockText,
  bodyContentType,
  bodyDocOf,
  countText,
  paramSections,
  responsesOf,
  responseStatusColor,
  sectionId,
  setTicked,
  specCopyLabel,
  specCopyTooltip,
  tickState,
} from './model';

function endpoint(request: Partial<Request>, extra: Partial<ResolvedEndpoint> = {}): ResolvedEndpoint {
  return resolvedEndpoint({ name: 'n', method: 'GET', url: '{{baseUrl}}/a', ...request }, extra);
}

const param = (name: string, location: string, more: Partial<ParamDoc> = {}): ParamDoc => ({
  name,
  location,
  schemaType: null,
  required: false,
  description: null,
  ...more,
});

describe('paramSections', () => {
  it('sorts documented parameters into the four sections, in order, with examples from the request', () => {
    const e = endpoint(
      { query: { limit: '10', other: 'x', verbose: '' }, headers: { 'X-Key': 'k' } },
      {
        parameters: [
          param('X-Key', 'header', { schemaType: 'string', description: 'api key' }),
          param('sid', 'cookie'),
          param('limit', 'query', { schemaType: 'integer', description: '' }),
          param('verbose', 'query', { schemaType: 'boolean' }),
          param('id', 'path', { required: true, schemaType: '' }),
          param('odd', 'body'),
        ],
      },
    );
    expect(paramSections(e)).toEqual([
      {
        location: 'path',
        title: 'Path parameters',
        rows: [{ name: 'id', type: '', required: true, description: null, example: null }],
      },
      {
        location: 'query',
        title: 'Query parameters',
        rows: [
          { name: 'limit', type: 'integer', required: false, description: null, example: '10' },
          { name: 'verbose', type: 'boolean', required: false, description: null, example: null },
        ],
      },
      {
        location: 'header',
        title: 'Headers',
        rows: [{ name: 'X-Key', type: 'string', required: false, description: 'api key', example: 'k' }],
      },
      {
        location: 'cookie',
        title: 'Cookies',
        rows: [{ name: 'sid', type: 'string', required: false, description: null, example: null }],
      },
    ]);
  });

  it('without documented parameters lists the request query and headers as plain strings', () => {
    const e = endpoint({ query: { q: '', page: '2' }, headers: { Accept: 'application/json' } });
    expect(paramSections(e)).toEqual([
      {
        location: 'query',
        title: 'Query parameters',
        rows: [
          { name: 'q', type: 'string', required: false, description: null, example: null },
          { name: 'page', type: 'string', required: false, description: null, example: '2' },
        ],
      },
      {
        location: 'header',
        title: 'Headers',
        rows: [{ name: 'Accept', type: 'string', required: false, description: null, example: 'application/json' }],
      },
    ]);
    expect(paramSections(endpoint({}))).toEqual([]);
  });

  it('does not take an example from an inherited member', () => {
    const e = endpoint({ query: {} }, { parameters: [param('constructor', 'query'), param('toString', 'header')] });
    expect(paramSections(e).map((s) => s.rows[0].example)).toEqual([null, null]);
  });
});

describe('body and responses', () => {
  it('reads nested fields and the body record leniently', () => {
    const e = endpoint(
      {},
      {
        bodyDoc: {
          contentType: 'application/json',
          required: true,
          description: 'A pet',
          fields: [
            {
              name: 'owner',
              schemaType: 'object',
              required: true,
              description: null,
              children: [{ name: 'id', schemaType: 'integer', required: false, description: 'who', children: [] }],
            },
          ],
        },
      },
    );
    expect(bodyDocOf(e)).toEqual({
      contentType: 'application/json',
      required: true,
      description: 'A pet',
      fields: [
        {
          name: 'owner',
          schemaType: 'object',
          required: true,
          description: null,
          children: [{ name: 'id', schemaType: 'integer', required: false, description: 'who', children: [] }],
        },
      ],
    });
    expect(bodyDocOf(endpoint({}))).toBeNull();
  });

  it.each([
    [
      { contentType: 'application/json', content: '{"a":[1,{"b":null}]}' },
      '{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}',
    ],
    [{ contentType: 'application/vnd.api+JSON', content: '[1]' }, '[\n  1\n]'],
    [{ contentType: 'application/json', content: '{broken' }, '{broken'],
    [{ contentType: 'text/plain', content: '{"a":1}' }, '{"a":1}'],
    [
      { contentType: 'application/json', content: '{"id":12345678901234567890,"n":1.0}' },
      '{\n  "id": 12345678901234567890,\n  "n": 1.0\n}',
    ],
  ])('body block of %j', (body, shown) => {
    expect(bodyBlockText(body)).toBe(shown);
  });

  it.each([
    [
      { contentType: 'a/doc', required: false, description: null, fields: [] },
      { contentType: 'a/body', content: '' },
      'a/doc',
    ],
    [
      { contentType: '', required: false, description: null, fields: [] },
      { contentType: 'a/body', content: '' },
      'a/body',
    ],
    [null, undefined, ''],
  ])('content type %#', (doc, body, shown) => {
    expect(bodyContentType(doc, body)).toBe(shown);
  });

  it('reads responses and colours their status', () => {
    const e = endpoint(
      {},
      {
        responses: [
          { status: '200', description: 'ok', contentType: 'application/json' },
          { status: 'default', description: '', contentType: null },
        ],
      },
    );
    expect(responsesOf(e)).toEqual([
      { status: '200', description: 'ok', contentType: 'application/json' },
      { status: 'default', description: null, contentType: null },
    ]);
  });

  it.each([
    ['200', 'var(--success)'],
    ['302', 'var(--warning)'],
    ['404', 'var(--destructive)'],
    ['500', 'var(--destructive)'],
    ['default', 'var(--muted-foreground)'],
    ['2XX', 'var(--muted-foreground)'],
    ['', 'var(--muted-foreground)'],
  ])('status %s is %s', (status, color) => {
    expect(responseStatusColor(status)).toBe(color);
  });
});

describe('page texts', () => {
  it.each([
    ['GET https://a.test/pets/{{id}}', 'ep-GET-https-a-test-pets-id-'],
    ['POST {{baseUrl}}/x_y', 'ep-POST-baseUrl-x-y'],
    ['DELETE /é', 'ep-DELETE-'],
  ])('section id of %s', (key, id) => {
    expect(sectionId(key)).toBe(id);
  });

  it.each([
    [0, '0 endpoints'],
    [1, '1 endpoint'],
    [2, '2 endpoints'],
  ])('%i endpoints', (n, shown) => {
    expect(countText(n, 'endpoint')).toBe(shown);
  });

  it.each([
    ['idle', 0, 'Copy spec JSON'],
    ['idle', 3, 'Copy spec JSON (3)'],
    ['error', 1, 'Copy spec JSON (1)'],
    ['busy', 3, 'Copying…'],
    ['copied', 3, 'Copied'],
  ] as const)('label in state %s with %i ticked', (state, count, label) => {
    expect(specCopyLabel(state, count)).toBe(label);
  });

  it.each([
    [0, 'Check endpoints below to copy their part of the spec'],
    [1, 'Copy an OpenAPI JSON subset with the 1 checked endpoint'],
    [2, 'Copy an OpenAPI JSON subset with the 2 checked endpoints'],
  ])('tooltip with %i ticked', (count, tip) => {
    expect(specCopyTooltip(count)).toBe(tip);
  });
});

describe('ticking', () => {
  const ids = ['a', 'b', 'c'];
  it.each([
    [[], 'none'],
    [['a'], 'some'],
    [['a', 'b', 'c', 'elsewhere'], 'all'],
    [['elsewhere'], 'none'],
  ] as const)('%j ticked is %s', (ticked, state) => {
    expect(tickState(ids, new Set(ticked))).toBe(state);
  });

  it('select-all ticks the whole group, then one untick makes it mixed, and other groups stay', () => {
    let ticked = setTicked(new Set(['x']), ids, true);
    expect(tickState(ids, ticked)).toBe('all');
    ticked = setTicked(ticked, ['b'], false);
    expect(tickState(ids, ticked)).toBe('some');
    ticked = setTicked(ticked, ids, false);
    expect([...ticked]).toEqual(['x']);
  });
});
