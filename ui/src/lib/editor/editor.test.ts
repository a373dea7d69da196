import { describe, expect, it } from 'vitest';
import { resolvedEndpoint } from '../../test/endpoints';
import type { BodyDoc, ParamDoc, Request, ResolvedEndpoint } from '../core/types';
import { serializeRequests } from '../requestText/requestText';
import { requestAtLine, runLensLines } from './blocks';
import { HTTP_METHODS } from '../core/types';
import { COMMON_HEADERS, completionAt, type CompletionInput } from './completion';
import { HTTP_WORD_PATTERN, tokenizeLine } from './httpLanguage';

const tokens = (line: string) => tokenizeLine(line).map((t) => [line.slice(t.start, t.end), t.type]);

describe('http tokens', () => {
  it.each([
    ['### List pets', [['### List pets', 'comment']]],
    [
      'GET {{baseUrl}}/pets',
      [
        ['GET', 'keyword'],
        [' ', ''],
        ['{{baseUrl}}', 'variable'],
        ['/pets', ''],
      ],
    ],
    [
      'POST https://x.io/a?b=1 tail',
      [
        ['POST', 'keyword'],
        [' ', ''],
        ['https://x.io/a?b=1', 'string'],
        [' tail', ''],
      ],
    ],
    // Methods only in upper case and only at the line's start; a longer word is not a method.
    ['get /a', [['get /a', '']]],
    [
      'GETTER: x',
      [
        ['GETTER', 'type'],
        [': x', ''],
      ],
    ],
    ['  GET /a', [['  GET /a', '']]],
    [
      'Content-Type : application/json',
      [
        ['Content-Type', 'type'],
        [' : application/json', ''],
      ],
    ],
    [
      'Authorization: Bearer {{token}}',
      [
        ['Authorization', 'type'],
        [': Bearer ', ''],
        ['{{token}}', 'variable'],
      ],
    ],
    // A heading wins over everything after it; a placeholder inside an address ends the address there.
    ['### GET {{x}}', [['### GET {{x}}', 'comment']]],
    ['http://h/{{p}}/q', [['http://h/{{p}}/q', 'string']]],
    [
      '{{a}}{{b}} x: y',
      [
        ['{{a}}{{b}}', 'variable'],
        [' x: y', ''],
      ],
    ],
    ['{"a": 1}', [['{"a": 1}', '']]],
  ])('%s', (line, expected) => {
    expect(tokens(line)).toEqual(expected);
  });
});

describe('words', () => {
  it.each([
    ['Content-Type: x', ['Content-Type', 'x']],
    ['X-Request-Id', ['X-Request-Id']],
    ['Bearer {{base_url}}/a', ['Bearer', 'base_url', 'a']],
    ['{"address.city": 1.5}', ['address', 'city', '1.5']],
  ])('%s', (line, words) => {
    expect(line.match(HTTP_WORD_PATTERN)).toEqual(words);
  });
});

const stored: Request[] = [
  {
    name: 'List pets',
    protocol: 'http',
    method: 'GET',
    url: '{{baseUrl}}/pets',
    headers: { Accept: 'application/json' },
    auth: { provider: 'oauth' },
  },
  {
    name: 'Create pet',
    method: 'POST',
    url: '{{baseUrl}}/pets',
    body: { contentType: 'application/json', content: '{"name": "Rex"}' },
  },
];

describe('running the block at a line', () => {
  const text = serializeRequests(stored);
  // ### List pets / GET … / Accept … / (blank) / ### Create pet / POST … / Content-Type … / (blank) / {"name": "Rex"}

  it('places one lens on each block start', () => {
    expect(runLensLines(text)).toEqual([1, 5]);
    expect(runLensLines('')).toEqual([]);
    expect(runLensLines('GET /a\n### B\nPOST /b')).toEqual([1, 2]);
  });

  it.each([
    [1, 'List pets', 'GET'],
    [4, 'List pets', 'GET'],
    [5, 'Create pet', 'POST'],
    [9, 'Create pet', 'POST'],
  ])('line %i runs %s', (line, name, method) => {
    const r = requestAtLine(text, line, stored)!;
    expect([r.name, r.method]).toEqual([name, method]);
  });

  it('keeps the stored auth and protocol, sends the edited text and copies what it keeps', () => {
    const edited = text.replace('GET {{baseUrl}}/pets', 'GET {{baseUrl}}/pets?limit=2');
    const r = requestAtLine(edited, 2, stored)!;
    expect(r).toEqual({
      name: 'List pets',
      protocol: 'http',
      method: 'GET',
      url: '{{baseUrl}}/pets',
      query: { limit: '2' },
      headers: { Accept: 'application/json' },
      auth: { provider: 'oauth' },
    });
    r.auth!.provider = 'changed';
    expect(stored[0].auth!.provider).toBe('oauth');
  });

  it('gives two blocks of one name the first stored request of that name', () => {
    const twice = '### Same\nGET /one\n\n### Same\nPOST /two';
    const both: Request[] = [
      { name: 'Same', protocol: 'grpc', method: 'GET', url: '/x', auth: { provider: 'first' } },
      { name: 'Same', protocol: 'http', method: 'GET', url: '/y', auth: { provider: 'second' } },
    ];
    for (const line of [2, 5]) {
      const r = requestAtLine(twice, line, both)!;
      expect([r.protocol, r.auth?.provider]).toEqual(['grpc', 'first']);
    }
    expect(requestAtLine(twice, 5, both)!.url).toBe('/two');
  });

  it.each<[string, Request]>([
    [
      'a name over several lines',
      { name: ' Create\npet\r\nnow ', method: 'POST', url: '/p', auth: { provider: 'multi' } },
    ],
    ['an empty name', { name: '', protocol: 'http', method: 'GET', url: '/p?x=1', auth: { provider: 'unnamed' } }],
  ])('finds the stored request of %s by the name its block reads back with', (_what, request) => {
    const r = requestAtLine(serializeRequests([request]), 2, [stored[0], request])!;
    expect([r.auth?.provider, r.protocol]).toEqual([request.auth!.provider, request.protocol]);
  });

  it('runs text before the first heading as a block of its own, and nothing where no block is', () => {
    const typed = 'POST http://h/typed\n\n### List pets\nGET /x';
    const r = requestAtLine(typed, 1, stored)!;
    expect([r.name, r.method, r.url, r.auth]).toEqual(['POST http://h/typed', 'POST', 'http://h/typed', undefined]);
    expect(requestAtLine('\n\n', 2, stored)).toBeUndefined();
    expect(requestAtLine('GET /a', 7, stored)).toBeUndefined();
  });
});

const endpoint = (request: Request, parameters: ParamDoc[], bodyDoc: BodyDoc | null = null): ResolvedEndpoint =>
  resolvedEndpoint(request, { parameters, bodyDoc });

const petBody = {
  contentType: 'Application/JSON; charset=utf-8',
  required: true,
  description: null,
  fields: [
    { name: 'name', schemaType: 'string', required: true, description: 'The name', children: [] },
    {
      name: 'address',
      schemaType: 'object',
      required: false,
      description: null,
      children: [{ name: 'city', schemaType: 'string', required: false, description: 'Where', children: [] }],
    },
    { name: 'tags', schemaType: 'array', required: false, description: null, children: [] },
  ],
};

const resolved = [
  endpoint(stored[0], [
    { name: 'limit', location: 'query', schemaType: 'integer', required: false, description: 'Page size' },
    { name: 'X-Request-Id', location: 'header', schemaType: 'string', required: false, description: 'Trace id' },
    { name: 'petId', location: 'path', schemaType: null, required: true, description: null },
  ]),
  endpoint(
    stored[1],
    [{ name: 'limit', location: 'query', schemaType: 'number', required: false, description: 'other' }],
    petBody,
  ),
];

function at(text: string, line: number, column: number, extra: Partial<CompletionInput> = {}) {
  const lineText = text.split('\n')[line];
  let wordStart = column;
  while (wordStart > 0 && /[A-Za-z0-9_]/.test(lineText[wordStart - 1])) wordStart--;
  let wordEnd = column;
  while (wordEnd < lineText.length && /[A-Za-z0-9_]/.test(lineText[wordEnd])) wordEnd++;
  return completionAt({
    text,
    line,
    column,
    wordStart,
    wordEnd,
    envVariables: { baseUrl: 'http://h', token: 't' },
    requests: stored.map((r) =>
      r.name === 'Create pet' ? { ...r, headers: { 'X-Trace': '{{traceId}}', Accept: 'x' } } : r,
    ),
    resolvedRequests: resolved,
    ...extra,
  });
}

describe('completion', () => {
  const text = serializeRequests(stored);

  it('offers each known variable once after "{{": environment, placeholders in use, then parameters', () => {
    const edited = text.replace('Accept: application/json', 'Accept: {{ to');
    const r = at(edited, 2, 'Accept: {{ to'.length);
    expect(r.context).toBe('variables');
    expect(r.entries.map((e) => e.label)).toEqual(['baseUrl', 'token', 'traceId', 'limit', 'X-Request-Id', 'petId']);
    expect(r.entries.every((e) => e.kind === 'variable' && e.insertText === e.label)).toBe(true);
    expect([r.replaceStart, r.replaceEnd]).toEqual(['Accept: {{ '.length, 'Accept: {{ to'.length]);
    const by = (n: string) => r.entries.find((e) => e.label === n)!;
    expect([by('limit').detail, by('limit').documentation]).toEqual(['integer', 'Page size']);
    expect([by('petId').detail, by('petId').documentation]).toEqual(['string', undefined]);
    expect([by('baseUrl').detail, by('baseUrl').documentation]).toEqual([undefined, undefined]);
  });

  it.each([
    ['"{{" inside a body', 'Create pet', '{"name": "{{', 'variables'],
    ['a closed placeholder before the cursor', 'List pets', 'GET {{a}} ', 'methodsAndHeaders'],
  ])('%s', (_what, _name, line, context) => {
    const edited = `### X\n${line}`;
    expect(at(edited, 1, line.length).context).toBe(context);
  });

  it('offers the body fields depth-first, replacing a typed quote', () => {
    const edited = text.replace('{"name": "Rex"}', '{\n  "ci\n}');
    const line = edited.split('\n').indexOf('  "ci');
    const r = at(edited, line, 5);
    expect(r.context).toBe('fields');
    expect(r.entries.map((e) => e.label)).toEqual(['name', 'address', 'address.city', 'tags']);
    const city = r.entries[2];
    expect(city).toEqual({
      kind: 'field',
      label: 'address.city',
      insertText: '"city": ',
      detail: 'string',
      documentation: 'Where',
      filterText: '"city',
    });
    expect([r.replaceStart, r.replaceEnd]).toEqual([2, 5]);
  });

  it('finds the body description of an endpoint whose name spans lines', () => {
    const multi = { ...stored[1], name: 'Create\npet' };
    const edited = serializeRequests([multi]).replace('{"name": "Rex"}', '"');
    const r = at(edited, 4, 1, { resolvedRequests: [endpoint(multi, [], petBody)] });
    expect(r.entries.map((e) => e.label)).toEqual(['name', 'address', 'address.city', 'tags']);
  });

  it('filters on the bare name without a quote, and has nothing without a JSON description', () => {
    const edited = text.replace('{"name": "Rex"}', 'ci');
    const line = edited.split('\n').length - 1;
    const r = at(edited, line, 2);
    expect([r.context, r.replaceStart, r.entries[2].filterText]).toEqual(['fields', 0, 'city']);

    const listBody = 'x\n### List pets\nGET /a\n\n{"';
    expect(at(listBody, 4, 2)).toMatchObject({ context: 'fields', entries: [] });
    const xml = [endpoint(stored[1], [], { ...petBody, contentType: 'application/xml' })];
    expect(at(edited, line, 2, { resolvedRequests: xml }).entries).toEqual([]);
  });

  it('on an empty line offers the seven methods, then the header names', () => {
    const r = at('### X\n\n', 1, 0);
    expect(r.context).toBe('methodsAndHeaders');
    const headers = [...COMMON_HEADERS, 'X-Trace'];
    expect(r.entries.map((e) => e.label)).toEqual([...HTTP_METHODS, ...headers]);
    expect(r.entries.slice(0, 7).every((e) => e.kind === 'keyword' && e.insertText === `${e.label} `)).toBe(true);
    expect(r.entries.slice(7).every((e) => e.kind === 'header' && e.insertText === `${e.label}: `)).toBe(true);
    const trace = r.entries.find((e) => e.label === 'X-Request-Id')!;
    expect([trace.detail, trace.documentation]).toEqual(['string', 'Trace id']);
    expect(r.entries.find((e) => e.label === 'Accept')!.detail).toBeUndefined();
  });

  it.each([
    ['Con', true],
    ['', true],
    ['X-', false],
    ['Accept: ', false],
  ])('after %j methods are offered: %s', (before, methods) => {
    const r = at(`### X\n${before}`, 1, before.length);
    expect(r.context).toBe('methodsAndHeaders');
    expect(r.entries.some((e) => e.kind === 'keyword')).toBe(methods);
    expect(r.entries.filter((e) => e.kind === 'header').length).toBe(COMMON_HEADERS.length + 1);
  });
});
