import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import type { Request } from '../core/types';
import { curlCommand, shellQuote, urlWithQuery } from './curl';

const req = (extra: Partial<Request>): Request => ({ name: 'r', method: 'GET', url: '{{baseUrl}}/pets', ...extra });

describe('urlWithQuery', () => {
  it.each([
    [req({}), '{{baseUrl}}/pets'],
    [req({ query: {} }), '{{baseUrl}}/pets'],
    [req({ query: { a: '1', b: '{{x}}' } }), '{{baseUrl}}/pets?a=1&b={{x}}'],
    [req({ url: 'http://h/p?z=0', query: { a: '' } }), 'http://h/p?z=0&a='],
  ])('%#', (request, url) => {
    expect(urlWithQuery(request)).toBe(url);
  });
});

describe('curlCommand', () => {
  it.each([
    ['a bare GET', req({}), `curl -X GET '{{baseUrl}}/pets'`],
    [
      'headers in map order and the query',
      req({ query: { limit: '5' }, headers: { Accept: 'application/json', 'X-Trace': '{{t}}' } }),
      `curl -X GET '{{baseUrl}}/pets?limit=5' \\\n  -H 'Accept: application/json' \\\n  -H 'X-Trace: {{t}}'`,
    ],
    [
      'a body adds its content type and escapes quotes',
      req({ method: 'POST', body: { contentType: 'application/json', content: `{"name": "Rex's"}` } }),
      `curl -X POST '{{baseUrl}}/pets' \\\n  -H 'Content-Type: application/json' \\\n  -d '{"name": "Rex'\\''s"}'`,
    ],
    [
      'a content-type header of any case wins',
      req({ method: 'PUT', headers: { 'CONTENT-type': 'text/plain' }, body: { contentType: 'application/json', content: 'x' } }),
      `curl -X PUT '{{baseUrl}}/pets' \\\n  -H 'CONTENT-type: text/plain' \\\n  -d 'x'`,
    ],
  ])('%s', (_name, request, text) => {
    expect(curlCommand(request)).toBe(text);
  });

  // Every word must reach the shell as written, whatever quotes or shell syntax the description put in it.
  it('quotes every argument so that nothing breaks out', () => {
    const hostile = `a'; touch /tmp/pwned; echo '$(id) \`id\` "q" \\ \n!x`;
    const request = req({
      method: `GET;id`,
      url: `http://h/${hostile}`,
      query: { [hostile]: hostile },
      headers: { [`X-${hostile}`]: hostile },
      body: { contentType: `text/${hostile}`, content: hostile },
    });
    const words = execFileSync('sh', ['-c', `printf '%s\\0' ${curlCommand(request).replace(/^curl /, '')}`], { encoding: 'utf8' })
      .split('\0')
      .slice(0, -1);
    expect(words).toEqual([
      '-X', 'GET;id',
      urlWithQuery(request),
      '-H', `X-${hostile}: ${hostile}`,
      '-H', `Content-Type: text/${hostile}`,
      '-d', hostile,
    ]);
  });

  it.each(['', `'`, `''`, `\\'`, `a'b'c`])('shellQuote round-trips %j', (text) => {
    expect(execFileSync('sh', ['-c', `printf '%s' ${shellQuote(text)}`], { encoding: 'utf8' })).toBe(text);
  });
});
