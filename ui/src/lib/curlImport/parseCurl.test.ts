import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { Request } from '../core/types';
import { curlCommand, urlWithQuery } from '../requestText/curl';
import { toRecord } from '../requestText/requestText';
import { looksLikeCurl, parseCurl, type CurlRequest } from './parseCurl';

const parsed = (text: string) => {
  const r = parseCurl(text);
  if (!r.ok) throw new Error(r.error);
  return r;
};

describe('parseCurl', () => {
  it.each<[string, string, CurlRequest, string[]]>([
    [
      'a browser copy with single quotes, a cookie and a JSON body',
      `curl 'https://api.test/v1/pets?limit=5&sort=name' \\
  -H 'accept: application/json' \\
  -H 'content-type: application/json' \\
  -H 'cookie: a=1; b=2' \\
  --data-raw '{"name":"Rex"}' \\
  --compressed`,
      {
        method: 'POST',
        url: 'https://api.test/v1/pets',
        query: { limit: '5', sort: 'name' },
        headers: { accept: 'application/json', cookie: 'a=1; b=2' },
        body: { contentType: 'application/json', content: '{"name":"Rex"}' },
      },
      [],
    ],
    [
      "$'…' strings with escapes",
      `curl $'https://h.test/a' -H $'x-note: it\\'s\\ttabbed' --data-raw $'{"n":"line\\\\nnext","u":"\\u00e9\\x41\\303\\251"}'`,
      {
        method: 'POST',
        url: 'https://h.test/a',
        headers: { 'x-note': "it's\ttabbed" },
        body: { contentType: 'application/x-www-form-urlencoded', content: '{"n":"line\\nnext","u":"éAé"}' },
      },
      [],
    ],
    [
      'double quotes keep $, backticks and escaped quotes as text',
      `curl -X PUT "http://h.test/a b" -H "X-Q: \\"q\\" \\$HOME \\\`x\\\` $PATH" -d "it's"`,
      {
        method: 'PUT',
        url: 'http://h.test/a b',
        headers: { 'X-Q': '"q" $HOME `x` $PATH' },
        body: { contentType: 'application/x-www-form-urlencoded', content: "it's" },
      },
      [],
    ],
    [
      'line continuations with CRLF line ends, a method in lower case and --url',
      "curl -X patch \\\r\n  --url http://h.test/p \\\r\n  --data-binary 'a\r\nb'",
      {
        method: 'PATCH',
        url: 'http://h.test/p',
        body: { contentType: 'application/x-www-form-urlencoded', content: 'a\r\nb' },
      },
      [],
    ],
    [
      'data pieces joined with "&", into the query with -G',
      `curl -G http://h.test/s?x=1 -d q=cats --data 'n=2' --data-urlencode 'msg=a b&c' --data-urlencode "=(x)"`,
      // Out of order and with a name alone, the query cannot be the request's map, so it stays in the URL.
      { method: 'GET', url: 'http://h.test/s?x=1&q=cats&n=2&msg=a+b%26c&%28x%29' },
      [],
    ],
    [
      'basic authentication, unless the command names its own Authorization',
      `curl -u 'ann:s3cr:t' http://h.test/me`,
      { method: 'GET', url: 'http://h.test/me', headers: { Authorization: 'Basic ' + btoa('ann:s3cr:t') } },
      [],
    ],
    [
      'an explicit Authorization wins over -u',
      `curl --user ann http://h.test/me -H 'Authorization: Bearer t'`,
      { method: 'GET', url: 'http://h.test/me', headers: { Authorization: 'Bearer t' } },
      [],
    ],
    [
      'HEAD, a blank header, a removed header and clustered short flags',
      `curl -sSLI -HX-A:1 -H 'X-Empty;' -H 'Accept: a' -H 'Accept:' {{baseUrl}}/h`,
      { method: 'HEAD', url: '{{baseUrl}}/h', headers: { 'X-A': '1', 'X-Empty': '' } },
      [],
    ],
    [
      'a method glued to -X and the program named by its path',
      `/usr/bin/curl -XDELETE 'http://h.test/pets/1'`,
      { method: 'DELETE', url: 'http://h.test/pets/1' },
      [],
    ],
    [
      'unknown and unsupported options are ignored and named; their values are not taken for the address',
      `curl --foo -Z -k --max-time 5 -o out.json --proxy-header x -F a=1 http://h.test/x -X BREW`,
      { method: 'GET', url: 'http://h.test/x' },
      [
        '--foo is unknown and was ignored',
        '-Z is unknown and was ignored',
        '-k has no effect: certificates are always verified',
        '--proxy-header is unknown and was ignored',
        '-F is not supported and was ignored',
        'only http://h.test/x of 2 addresses was taken',
        'the method BREW is not supported; GET is used',
      ],
    ],
    [
      'bodies and headers from files are left out, as is what follows a pipe',
      `curl http://h.test/u -d @body.json -H @headers.txt --data-urlencode name@f.txt -b jar.txt | jq .`,
      { method: 'GET', url: 'http://h.test/u' },
      [
        'the body from the file body.json was left out',
        'the headers from the file headers.txt were left out',
        'the body part from a file (name@f.txt) was left out',
        'the cookies from the file jar.txt were left out',
        'everything from "|" on was ignored',
      ],
    ],
    [
      '--json, a user agent, a referer and a cookie string',
      `curl --json '{"a":1}' -A 'agent/1' -e 'http://from.test' -b 'k=v' http://h.test/j`,
      {
        method: 'POST',
        url: 'http://h.test/j',
        headers: { Accept: 'application/json', Cookie: 'k=v', Referer: 'http://from.test', 'User-Agent': 'agent/1' },
        body: { contentType: 'application/json', content: '{"a":1}' },
      },
      [],
    ],
    [
      'a header given twice on one line, apart where the spellings keep their order, and -b cookies together',
      `curl -H 'X-A: 1' -H 'X-A: 2' -H 'B: 3' -H 'b: 4' -b a=1 -b 'b=2; c=3' http://h.test/p`,
      {
        method: 'GET',
        url: 'http://h.test/p',
        headers: { B: '3', Cookie: 'a=1;b=2; c=3', 'X-A': '1, 2', b: '4' },
      },
      ['the header X-A is given 2 times; its values are sent on one line'],
    ],
    [
      '-b cookies beside a Cookie header, which curl alone sends',
      `curl -b a=1 -H 'Cookie: c=3' http://h.test/p`,
      { method: 'GET', url: 'http://h.test/p', headers: { Cookie: 'c=3' } },
      ['the cookies given with -b were left out, as curl sends the Cookie header given with -H'],
    ],
  ])('%s', (_label, command, request, notices) => {
    const r = parsed(command);
    expect(r.request).toEqual(request);
    expect(r.notices).toEqual(notices);
  });

  it('keeps maps in key byte order and odd keys as plain entries', () => {
    const r = parsed(`curl http://h.test/ -H 'B: 1' -H '__proto__: x' -H 'b: 2'`);
    expect(Object.keys(r.request.headers!)).toEqual(['B', '__proto__', 'b']);
    expect(Object.getPrototypeOf(r.request.headers)).toBe(Object.prototype);
  });

  it.each([
    ['', 'not a curl command'],
    ['wget http://h.test/', 'not a curl command'],
    ['curl -H "a: b"', 'the curl command has no URL'],
    [`curl 'http://h.test/`, 'not a complete command: a single quote is never closed'],
    [`curl "http://h.test/`, 'not a complete command: a double quote is never closed'],
    [`curl $'http://h.test/`, "not a complete command: a $' quote is never closed"],
  ])('refuses %j', (command, error) => {
    expect(parseCurl(command)).toEqual({ ok: false, error });
  });

  it.each([
    ['curl http://h', true],
    ['  curl\n-X GET', true],
    ['$ curl http://h', true],
    ['curly', false],
    ['http://h/curl', false],
  ])('looksLikeCurl(%j) is %s', (text, yes) => {
    expect(looksLikeCurl(text)).toBe(yes);
  });
});

describe('the cURL text of the documentation imported back', () => {
  it('gives the same request', () => {
    const token = fc.string({
      unit: fc.constantFrom(...'AZaz09-_.!#$%&*+^`|~'.split('')),
      minLength: 1,
      maxLength: 10,
    });
    const piece = (extra: string) =>
      fc.string({ unit: fc.constantFrom(...`az09{}[]%.:/${extra}`.split('')), maxLength: 8 });
    const value = fc.oneof(
      fc.constant(''),
      fc.string({ maxLength: 12 }).map((v) => v.replace(/[\r\n]/g, ' ').trim()),
    );
    const request = fc
      .record({
        method: fc.constantFrom('GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS'),
        url: fc
          .tuple(fc.constantFrom('http://h.test', 'https://h.test:8443', '{{baseUrl}}'), piece('\'"$ '))
          .map(([b, p]) => b + '/' + p),
        query: fc.dictionary(
          piece('').filter((k) => k !== ''),
          piece('\'"$ ='),
        ),
        headers: fc.dictionary(
          token.filter((n) => n.toLowerCase() !== 'content-type'),
          value,
          { maxKeys: 4 },
        ),
        contentTypeHeader: fc.option(
          value.filter((v) => v !== ''),
          { nil: undefined },
        ),
        body: fc.option(fc.record({ contentType: value, content: fc.string({ unit: 'binary', maxLength: 40 }) }), {
          nil: undefined,
        }),
      })
      .map(({ query, headers, contentTypeHeader, body, ...rest }): Request => {
        // A Content-Type header of its own only where no body's type stands in for it.
        const all =
          body || contentTypeHeader === undefined ? headers : { ...headers, 'Content-Type': contentTypeHeader };
        // A document's maps are in key byte order.
        return {
          name: 'generated',
          ...rest,
          ...(Object.keys(query).length > 0 ? { query: toRecord(new Map(Object.entries(query))) } : {}),
          ...(Object.keys(all).length > 0 ? { headers: toRecord(new Map(Object.entries(all))) } : {}),
          ...(body ? { body } : {}),
        };
      });

    fc.assert(
      fc.property(request, (r) => {
        const back = parsed(curlCommand(r));
        const { name: _name, url: _url, query: _query, ...expected } = r;
        const { url: _backUrl, query: _backQuery, ...request } = back.request;
        expect({ request, notices: back.notices }).toEqual({ request: expected, notices: [] });
        // The query is the same map where the core writes it as the text reads; else the URL keeps that text.
        expect(urlWithQuery(back.request)).toBe(urlWithQuery(r));
      }),
      { numRuns: 400 },
    );
  });
});
