import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { Request } from '../core/types';
import {
  appendQuery,
  blockToRequest,
  isMethod,
  parseBlock,
  parseRequestText,
  serializeRequests,
  splitQuery,
  type ParsedBlock,
} from './requestText';

const only = (text: string): ParsedBlock => {
  const blocks = parseRequestText(text);
  expect(blocks).toHaveLength(1);
  return blocks[0];
};

describe('isMethod', () => {
  it.each([
    ['GET', true],
    ['get', true],
    ['Get', true],
    ['HEAD', true],
    ['post', true],
    ['PUT', true],
    ['patch', true],
    ['Delete', true],
    ['OPTIONS', true],
    ['FETCH', false],
    ['TRACE', false],
    ['CONNECT', false],
    ['GET ', false],
    ['', false],
    ['/pets', false],
  ])('%j → %s', (word, expected) => {
    expect(isMethod(word)).toBe(expected);
  });
});

describe('appendQuery', () => {
  it.each<[string, Record<string, string> | undefined, string]>([
    ['/pets', undefined, '/pets'],
    ['/pets', {}, '/pets'],
    ['/pets?x=1', {}, '/pets?x=1'],
    ['/pets', { limit: '5' }, '/pets?limit=5'],
    ['/pets', { sort: '', limit: '5' }, '/pets?limit=5&sort='],
    ['/pets?x=1', { y: '2' }, '/pets?x=1&y=2'],
    ['/pets?', { y: '2' }, '/pets?&y=2'],
    ['/s', { q: 'a b&c', ü: '{{v}}' }, '/s?q=a b&c&ü={{v}}'],
  ])('%j with %j → %j', (url, query, expected) => {
    expect(appendQuery(url, query)).toBe(expected);
  });

  it('writes keys in byte order, whatever order the object holds them in', () => {
    // An object always lists integer-like keys first; byte order puts "10" before "2" and "Z" before "a".
    expect(appendQuery('/p', { b: '1', a: '2', '2': 'x', '10': 'y', Z: 'z' })).toBe('/p?10=y&2=x&Z=z&a=2&b=1');
    expect(appendQuery('/p', { '\u{1F600}': 's', '\uFF01': 'f' })).toBe('/p?\uFF01=f&\u{1F600}=s');
  });
});

describe('splitQuery', () => {
  it.each<[string, string, Record<string, string>]>([
    ['/pets', '/pets', {}],
    ['', '', {}],
    ['/pets?', '/pets', {}],
    ['?a=1', '', { a: '1' }],
    ['/pets?limit=5&sort', '/pets', { limit: '5', sort: '' }],
    ['/p?a=1&&b=2&', '/p', { a: '1', b: '2' }],
    ['/p?a==b', '/p', { a: '=b' }],
    ['/p?=v', '/p', { '': 'v' }],
    ['/p?x=1&x=2', '/p', { x: '2' }],
    ['/p?a=1?b=2', '/p', { a: '1?b=2' }],
    ['/p?q=a%20b&r=+', '/p', { q: 'a%20b', r: '+' }],
    ['{{base}}/p?k={{key}}', '{{base}}/p', { k: '{{key}}' }],
  ])('%j → url %j, query %j', (text, url, query) => {
    const split = splitQuery(text);
    expect(split.url).toBe(url);
    expect(split.query).toEqual(query);
  });

  it('keeps keys that clash with object internals as ordinary entries', () => {
    const { query } = splitQuery('/p?__proto__=1&constructor=2');
    expect(Object.entries(query)).toEqual([
      ['__proto__', '1'],
      ['constructor', '2'],
    ]);
    expect(Object.getPrototypeOf(query)).toBe(Object.prototype);
  });

  it('returns the query in byte order of its keys', () => {
    expect(Object.keys(splitQuery('/p?b=1&a=2&B=3').query)).toEqual(['B', 'a', 'b']);
  });
});

describe('parseRequestText: blocks and names', () => {
  it.each(['', '\n', '   \n\t\n  ', '\r\n\r\n', ' \r'])('text of blank lines %j yields no blocks', (text) => {
    expect(parseRequestText(text)).toEqual([]);
  });

  it('reads text without any heading as one block named by method and URL', () => {
    const block = only('\n\nGET /pets\nAccept: text/plain\n');
    expect(block).toEqual({
      name: 'GET /pets',
      method: 'GET',
      url: '/pets',
      query: {},
      headers: { Accept: 'text/plain' },
      startLine: 0,
      endLine: 4,
    });
  });

  it.each([
    ['####  Deep name  ', 'Deep name'],
    ['###', 'POST /x'],
    ['###   ', 'POST /x'],
    ['### \r', 'POST /x'],
    ['###Tight', 'Tight'],
    ['### List # all', 'List # all'],
    ['### Trailing\r', 'Trailing'],
    ['###### #Hashes', '#Hashes'],
  ])('heading %j gives name %j', (heading, name) => {
    expect(only(`${heading}\nPOST /x`).name).toBe(name);
  });

  it('skips a heading followed only by blank lines and still reads the blocks after it', () => {
    const text = ['### Empty', '', '  ', '### Second', 'GET /two', '###', '', '\t'].join('\n');
    const blocks = parseRequestText(text);
    expect(blocks.map((b) => [b.name, b.startLine, b.endLine])).toEqual([['Second', 3, 4]]);
  });

  it('makes text before the first heading a block of its own', () => {
    const text = ['GET /first', '', '### Second', 'PUT /second'].join('\n');
    expect(parseRequestText(text).map((b) => [b.name, b.method, b.url, b.startLine, b.endLine])).toEqual([
      ['GET /first', 'GET', '/first', 0, 1],
      ['Second', 'PUT', '/second', 2, 3],
    ]);
  });

  it('gives line ranges and body start lines into the whole text', () => {
    const text = [
      '### One', // 0
      'POST /a', // 1
      'X-A: 1', // 2
      '', // 3
      '{"a": 1}', // 4
      '', // 5
      '### Two', // 6
      '', // 7
      'GET /b', // 8
      '### Three', // 9
      'DELETE /c', // 10
      '', // 11
    ].join('\n');
    const blocks = parseRequestText(text);
    expect(blocks.map((b) => ({ name: b.name, start: b.startLine, end: b.endLine, body: b.bodyStartLine }))).toEqual([
      { name: 'One', start: 0, end: 5, body: 4 },
      { name: 'Two', start: 6, end: 8, body: undefined },
      { name: 'Three', start: 9, end: 11, body: undefined },
    ]);
    expect(blocks[0].body).toEqual({ contentType: 'application/json', content: '{"a": 1}' });
    expect(blocks[2].body).toBeUndefined();
    expect('bodyStartLine' in blocks[1]).toBe(false);
  });

  it('starts a new block at a "###" line inside a body', () => {
    const text = ['### Make', 'POST /make', '', 'line one', '### not body', 'GET /next', '', 'more'].join('\n');
    const blocks = parseRequestText(text);
    expect(blocks).toHaveLength(2);
    expect(blocks[0].body?.content).toBe('line one');
    expect(blocks[0].endLine).toBe(3);
    expect(blocks[1]).toMatchObject({ name: 'not body', url: '/next', startLine: 4, bodyStartLine: 7 });
    expect(blocks[1].body?.content).toBe('more');
  });

  it('only treats "###" in column 1 as a heading', () => {
    const block = only('POST /x\n\n  ### indented\n##two');
    expect(block.body?.content).toBe('### indented\n##two');
  });
});

describe('parseRequestText: request line', () => {
  it.each<[string, string, string, Record<string, string>]>([
    ['get /pets?limit=5&sort', 'GET', '/pets', { limit: '5', sort: '' }],
    ['/pets', 'GET', '/pets', {}],
    ['FETCH /pets', 'GET', 'FETCH /pets', {}],
    ['DELETE', 'DELETE', 'DELETE', {}],
    ['options', 'OPTIONS', 'options', {}],
    ['GET /pets HTTP/1.1', 'GET', '/pets HTTP/1.1', {}],
    ['  Patch    /p?a=1  ', 'PATCH', '/p', { a: '1' }],
    ['head https://h.test:8080/x?y', 'HEAD', 'https://h.test:8080/x', { y: '' }],
    ['GET\t/pets', 'GET', 'GET\t/pets', {}],
    ['https://h.test/a b', 'GET', 'https://h.test/a b', {}],
    ['POST /a\r', 'POST', '/a', {}],
  ])('%j → %s %j %j', (line, method, url, query) => {
    const block = only(`### R\n${line}`);
    expect([block.method, block.url, block.query]).toEqual([method, url, query]);
  });

  it('names an unnamed block from the upper-cased method and the URL without its query', () => {
    expect(only('post /pets?x=1').name).toBe('POST /pets');
    expect(only('FETCH /pets').name).toBe('GET FETCH /pets');
  });
});

describe('parseRequestText: headers and body', () => {
  it('reads header lines up to the first blank line', () => {
    const block = only(
      [
        'POST /x',
        '  Accept :  application/xml  ',
        'Host: h.test:8080',
        'no colon here',
        'X-Dup: first',
        'X-Dup: second',
        'X-Empty:',
        'content-TYPE: text/plain',
        '',
        'hello',
      ].join('\n'),
    );
    expect(block.headers).toEqual({ Accept: 'application/xml', Host: 'h.test:8080', 'X-Dup': 'second', 'X-Empty': '' });
    expect(Object.keys(block.headers)).toEqual(['Accept', 'Host', 'X-Dup', 'X-Empty']);
    expect(block.body).toEqual({ contentType: 'text/plain', content: 'hello' });
    expect(block.bodyStartLine).toBe(9);
  });

  it.each<[string, string, ParsedBlock['body']]>([
    [
      'body without Content-Type is JSON',
      'POST /x\n\n{"a":1}',
      { contentType: 'application/json', content: '{"a":1}' },
    ],
    ['Content-Type without body is dropped', 'POST /x\nContent-Type: text/csv\n\n  \n', undefined],
    ['Content-Type with headers reaching the end', 'POST /x\nContent-Type: text/csv', undefined],
    [
      'body is trimmed at both ends only',
      'POST /x\n\n\n  a\n\n  b  \n\n',
      { contentType: 'application/json', content: 'a\n\n  b' },
    ],
    [
      'a second blank line belongs to the body',
      'POST /x\nA: 1\n\n\nbody',
      { contentType: 'application/json', content: 'body' },
    ],
  ])('%s', (_label, text, body) => {
    const block = only(text);
    expect(block.body).toEqual(body);
    expect(block.headers).not.toHaveProperty('Content-Type');
  });

  it('reads a JSON body not set off by a blank line as headers', () => {
    const block = only(
      ['POST /pets', 'Content-Type: application/json', '{', '  "name": "Rex",', '  "age": 3', '}'].join('\n'),
    );
    expect(block.body).toBeUndefined();
    expect(block.bodyStartLine).toBeUndefined();
    expect(block.headers).toEqual({ '"name"': '"Rex",', '"age"': '3' });

    const separated = only(
      ['POST /pets', 'Content-Type: application/json', '', '{', '  "name": "Rex"', '}'].join('\n'),
    );
    expect(separated.headers).toEqual({});
    expect(separated.body).toEqual({ contentType: 'application/json', content: '{\n  "name": "Rex"\n}' });
  });

  it('reads "\\r\\n" text like "\\n" text, keeping only the inner line ends of a body', () => {
    const lf = [
      '####  Create  ',
      '',
      'post /pets?limit=5&sort',
      'Accept: text/plain',
      'Content-Type: text/plain',
      '',
      'line 1',
      'line 2',
      '',
      '###',
      'GET /pets HTTP/1.1',
      '   ',
      '',
    ].join('\n');
    const crlf = lf.replaceAll('\n', '\r\n');
    const fromLf = parseRequestText(lf);
    const fromCrlf = parseRequestText(crlf);
    expect(fromCrlf).toHaveLength(2);
    expect(fromCrlf[0]).toEqual({ ...fromLf[0], body: { contentType: 'text/plain', content: 'line 1\r\nline 2' } });
    expect(fromCrlf[1]).toEqual(fromLf[1]);
    expect(fromCrlf[0]).toMatchObject({
      name: 'Create',
      method: 'POST',
      url: '/pets',
      query: { limit: '5', sort: '' },
    });
    expect(fromCrlf[1]).toMatchObject({ name: 'GET /pets HTTP/1.1', startLine: 9, endLine: 12, bodyStartLine: 12 });
  });
});

describe('parseBlock', () => {
  const lines = ['### A', 'GET /a', '', 'body a', 'still a', '### B', 'PUT /b'];

  it('reads only the given range', () => {
    expect(parseBlock(lines, 0, 3)).toMatchObject({ name: 'A', startLine: 0, endLine: 3, body: { content: 'body a' } });
    expect(parseBlock(lines, 5, 6)).toMatchObject({ name: 'B', method: 'PUT', url: '/b', startLine: 5, endLine: 6 });
  });

  it('reads a range that starts without a heading', () => {
    expect(parseBlock(lines, 1, 4)).toMatchObject({
      name: 'GET /a',
      startLine: 1,
      body: { content: 'body a\nstill a' },
    });
  });

  it.each([
    [0, 0],
    [2, 2],
    [5, 5],
    [7, 9],
  ])('yields nothing for range %i..%i without a request line', (start, end) => {
    expect(parseBlock(lines, start, end)).toBeNull();
  });

  it('stops at the end of the lines when the range runs past them', () => {
    expect(parseBlock(lines, 5, 20)).toMatchObject({ name: 'B', endLine: 6 });
  });
});

// Maps deliberately out of key order.
const createPet: Request = {
  name: 'Create pet',
  method: 'POST',
  url: '{{base}}/pets',
  query: { verbose: '', tag: 'a=b', dry: 'true' },
  headers: { 'X-Trace': 'a:b', Accept: 'application/json' },
  body: { contentType: 'application/json', content: '{\n  "name": "Rex",\n\n  "tags": []\n}' },
};

describe('serializeRequests', () => {
  it('writes one block per request with one empty line between blocks', () => {
    const requests: Request[] = [
      { ...createPet, auth: { provider: 'main' }, protocol: 'http' },
      { name: 'List', method: 'GET', url: '/pets?limit=5' },
      { name: 'Ping', method: 'HEAD', url: '/ping', headers: { Accept: '*/*' } },
    ];
    expect(serializeRequests(requests)).toBe(
      [
        '### Create pet',
        'POST {{base}}/pets?dry=true&tag=a=b&verbose=',
        'Accept: application/json',
        'X-Trace: a:b',
        'Content-Type: application/json',
        '',
        '{',
        '  "name": "Rex",',
        '',
        '  "tags": []',
        '}',
        '',
        '### List',
        'GET /pets?limit=5',
        '',
        '### Ping',
        'HEAD /ping',
        'Accept: */*',
      ].join('\n'),
    );
  });

  it('writes nothing for no requests', () => {
    expect(serializeRequests([])).toBe('');
  });
});

describe('serialising and reading back', () => {
  const roundTrip = (requests: Request[]) =>
    parseRequestText(serializeRequests(requests)).map((b) => blockToRequest(b));

  it('keeps name, method, URL, query, headers and body', () => {
    const requests: Request[] = [
      createPet,
      { name: 'Remove', method: 'DELETE', url: 'https://h.test/pets/1' },
      {
        name: 'Upload',
        method: 'PUT',
        url: '/f',
        body: { contentType: 'text/plain', content: 'a\n### not a heading' },
      },
      { name: 'Options', method: 'OPTIONS', url: '*', headers: { 'Content-Length': '0' } },
      { name: 'Check', method: 'HEAD', url: '/h', body: { contentType: 'text/csv', content: 'a:b' } },
    ];
    // A body line starting with "###" always opens a block; that is the one body the text cannot hold.
    const readable = requests.filter((r) => !r.body?.content.includes('\n###'));
    expect(roundTrip(readable)).toEqual(readable);
    expect(roundTrip(requests)[2]).toEqual({ ...requests[2], body: { contentType: 'text/plain', content: 'a' } });
  });

  it.each<[string, Request, Request]>([
    [
      'an empty query value survives',
      { name: 'Q', method: 'GET', url: '/p', query: { flag: '' } },
      { name: 'Q', method: 'GET', url: '/p', query: { flag: '' } },
    ],
    [
      'a Content-Type header of a request without body is dropped',
      { name: 'C', method: 'GET', url: '/p', headers: { 'Content-Type': 'text/plain', Accept: 'x' } },
      { name: 'C', method: 'GET', url: '/p', headers: { Accept: 'x' } },
    ],
    [
      'a name loses surrounding spaces',
      { name: '  Deep  name \t', method: 'GET', url: '/p' },
      { name: 'Deep  name', method: 'GET', url: '/p' },
    ],
    [
      'a name over several lines stays one request, its line ends read as spaces',
      { name: 'List pets\nReturns\r\nall\rof them\u2028ever\u2029', method: 'GET', url: '/p', headers: { A: 'b' } },
      { name: 'List pets Returns all of them ever', method: 'GET', url: '/p', headers: { A: 'b' } },
    ],
    [
      'a name keeps "#" characters after the heading mark',
      { name: '#1 ## pick', method: 'GET', url: '/p' },
      { name: '#1 ## pick', method: 'GET', url: '/p' },
    ],
    [
      'an empty name becomes method and URL',
      { name: '', method: 'PATCH', url: '/p?x=1' },
      { name: 'PATCH /p', method: 'PATCH', url: '/p', query: { x: '1' } },
    ],
    [
      'auth and protocol are not in the text',
      { name: 'A', protocol: 'http', method: 'GET', url: '/p', auth: { provider: 'main' } },
      { name: 'A', method: 'GET', url: '/p' },
    ],
  ])('%s', (_label, request, expected) => {
    expect(roundTrip([request])).toEqual([expected]);
  });

  // Any name, and every other part as the text can hold it, reads back as the same requests.
  it('reads generated requests back as written', () => {
    const chars = (set: string) => fc.constantFrom(...set.split(''));
    const text = (set: string, minLength = 0, maxLength = 12) => fc.string({ unit: chars(set), minLength, maxLength });
    const trimmed = (set: string, minLength = 0) =>
      text(set, minLength)
        .map((t) => t.trim())
        .filter((t) => t.length >= minLength);
    const nonEmpty = <T>(map: Record<string, T>) => (Object.keys(map).length > 0 ? map : undefined);
    const request = fc
      .record({
        name: fc.string({
          unit: fc.constantFrom('a', 'Z', ' ', '\t', '#', ':', '{', '\n', '\r', '\r\n', '\u2028', '\u2029', 'é'),
          maxLength: 16,
        }),
        method: fc.constantFrom('GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS'),
        url: fc.oneof(
          text('abz09/{}.-_~', 1),
          text('az/{}', 0).map((p) => `https://h.test/${p}`),
        ),
        query: fc.dictionary(text('abz09_[]', 1, 6), text('abz09{}.-[]', 0, 6), { maxKeys: 3 }),
        headers: fc.dictionary(
          text('AZaz09-', 1, 10).filter((n) => n.toLowerCase() !== 'content-type'),
          trimmed('az09 :;,"\'{}=/', 1),
          { maxKeys: 3 },
        ),
        body: fc.option(
          fc.record({
            contentType: text('az/+.-', 1),
            // A body line that starts with "###" begins the next request: the text cannot carry it.
            content: trimmed('az09 :{}"[],#\n\r', 1).filter((c) => !/(^|[\n\r])###/.test(c)),
          }),
          { nil: undefined },
        ),
      })
      .map(({ query, headers, body, ...rest }): Request => ({
        ...rest,
        ...(nonEmpty(query) ? { query } : {}),
        ...(nonEmpty(headers) ? { headers } : {}),
        ...(body ? { body } : {}),
      }));
    const oneLine = (name: string) => name.replace(/\r\n|[\n\r\u2028\u2029]/g, ' ').trim();

    fc.assert(
      fc.property(fc.array(request, { maxLength: 5 }), (requests) => {
        const expected = requests.map((r) => ({ ...r, name: oneLine(r.name) || `${r.method} ${r.url}` }));
        expect(roundTrip(requests)).toEqual(expected);
      }),
      { numRuns: 300 },
    );
  });

  it('writes a query key without value back with an explicit "="', () => {
    const text = 'GET /p?flag&x=1';
    const again = serializeRequests(parseRequestText(text).map((b) => blockToRequest(b)));
    expect(again).toBe('### GET /p\nGET /p?flag=&x=1');
  });
});

describe('blockToRequest', () => {
  const block = only(['### Make', 'post /pets?dry=1', 'Accept: */*', '', '{"a":1}'].join('\n'));
  const bare = only('GET /pets');

  it('takes name, method, URL and only the non-empty parts of the block', () => {
    expect(blockToRequest(block)).toEqual({
      name: 'Make',
      method: 'POST',
      url: '/pets',
      query: { dry: '1' },
      headers: { Accept: '*/*' },
      body: { contentType: 'application/json', content: '{"a":1}' },
    });
    const request = blockToRequest(bare);
    expect(request).toEqual({ name: 'GET /pets', method: 'GET', url: '/pets' });
    expect(Object.keys(request)).toEqual(['name', 'method', 'url']);
  });

  it.each<[string, Request | undefined | null, Partial<Request>]>([
    ['no stored request', undefined, {}],
    ['a null stored request', null, {}],
    ['a stored request without auth or protocol', { name: 'Make', method: 'GET', url: '/old' }, {}],
    [
      'a stored request with auth',
      { name: 'Make', method: 'GET', url: '/old', auth: { provider: 'p1' } },
      { auth: { provider: 'p1' } },
    ],
    [
      'a stored request with protocol',
      { name: 'Make', method: 'GET', url: '/old', protocol: 'grpc' },
      { protocol: 'grpc' },
    ],
    [
      'a stored request with both',
      {
        name: 'Make',
        method: 'PUT',
        url: '/old',
        protocol: 'http',
        auth: { provider: 'p2' },
        headers: { Old: 'x' },
        body: { contentType: 'text/plain', content: 'old' },
      },
      { protocol: 'http', auth: { provider: 'p2' } },
    ],
  ])('with %s takes only its auth and protocol', (_label, stored, extra) => {
    expect(blockToRequest(bare, stored)).toStrictEqual({ name: 'GET /pets', method: 'GET', url: '/pets', ...extra });
  });

  it('shares no objects with the block or the stored request', () => {
    const stored: Request = { name: 'Make', method: 'GET', url: '/', auth: { provider: 'p' } };
    const request = blockToRequest(block, stored);
    request.query!.dry = 'changed';
    request.headers!.Accept = 'changed';
    request.body!.content = 'changed';
    request.auth!.provider = 'changed';
    expect(block.query).toEqual({ dry: '1' });
    expect(block.headers).toEqual({ Accept: '*/*' });
    expect(block.body?.content).toBe('{"a":1}');
    expect(stored.auth).toEqual({ provider: 'p' });
  });
});
