import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import type { Request } from '../core/types';
import { curlCommand, shellQuote, shellWord, urlWithQuery } from './curl';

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
    ['a bare GET', req({}), `curl --globoff -X GET '{{baseUrl}}/pets'`],
    [
      'headers in map order and the query',
      req({ query: { limit: '5' }, headers: { Accept: 'application/json', 'X-Trace': '{{t}}' } }),
      `curl --globoff -X GET '{{baseUrl}}/pets?limit=5' \\\n  -H 'Accept: application/json' \\\n  -H 'X-Trace: {{t}}'`,
    ],
    [
      'a body adds its content type and escapes quotes',
      req({ method: 'POST', body: { contentType: 'application/json', content: `{"name": "Rex's"}` } }),
      `curl --globoff -X POST '{{baseUrl}}/pets' \\\n  -H 'Content-Type: application/json' \\\n  --data-raw '{"name": "Rex'\\''s"}'`,
    ],
    [
      'a content-type header of any case wins',
      req({
        method: 'PUT',
        headers: { 'CONTENT-type': 'text/plain' },
        body: { contentType: 'application/json', content: 'x' },
      }),
      `curl --globoff -X PUT '{{baseUrl}}/pets' \\\n  -H 'CONTENT-type: text/plain' \\\n  --data-raw 'x'`,
    ],
    [
      'a blank value is sent empty, and a name that curl would read as a file of headers is left out',
      req({ headers: { '@secret': 'x', 'X-Blank': ' ', 'X-Empty': '' } }),
      `curl --globoff -X GET '{{baseUrl}}/pets' \\\n  -H 'X-Blank;' \\\n  -H 'X-Empty;'`,
    ],
    ['HEAD asks for the head only', req({ method: 'HEAD' }), `curl --globoff --head '{{baseUrl}}/pets'`],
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
    const words = execFileSync('sh', ['-c', `printf '%s\\0' ${curlCommand(request).replace(/^curl /, '')}`], {
      encoding: 'utf8',
    })
      .split('\0')
      .slice(0, -1);
    expect(words).toEqual([
      '--globoff',
      '-X',
      'GET;id',
      urlWithQuery(request),
      '-H',
      `X-${hostile}: ${hostile}`,
      '-H',
      `Content-Type: text/${hostile}`,
      '--data-raw',
      hostile,
    ]);
  });

  it.each(['', `'`, `''`, `\\'`, `a'b'c`])('shellQuote round-trips %j', (text) => {
    expect(execFileSync('sh', ['-c', `printf '%s' ${shellQuote(text)}`], { encoding: 'utf8' })).toBe(text);
  });
});

interface Received {
  method: string;
  target: string;
  headers: [string, string][];
  body: Buffer;
}

// A loopback server that keeps every request as it arrived on the wire.
async function withServer(run: (base: string, received: Received[]) => Promise<void>): Promise<void> {
  const received: Received[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const headers: [string, string][] = [];
      for (let i = 0; i < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
      received.push({ method: req.method ?? '', target: req.url ?? '', headers, body: Buffer.concat(chunks) });
      // A length and an open connection, as real servers answer: a client that waits for a HEAD body hangs.
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': '2' }).end('ok');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    await run(`http://127.0.0.1:${(server.address() as AddressInfo).port}`, received);
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
}

describe('the copied command run by sh and curl', () => {
  const secret = 'the contents of a local file';
  const shellish = `it's "q" $(touch pwned) \`touch pwned\` \\ $HOME !x ünï ✓`;

  it.each<[string, (base: string, dir: string) => Request]>([
    [
      'a body naming a local file',
      (b) => req({ method: 'POST', url: `${b}/f`, body: { contentType: 'text/plain', content: '@secret' } }),
    ],
    [
      'a body naming an absolute path',
      (b, dir) => req({ method: 'PUT', url: `${b}/f`, body: { contentType: 'text/plain', content: `@${dir}/secret` } }),
    ],
    [
      'a body of quotes, line breaks and shell syntax',
      (b) =>
        req({
          method: 'POST',
          url: `${b}/s`,
          body: { contentType: 'application/json', content: `${shellish}\nline 2\r\nline 3\n` },
        }),
    ],
    [
      'a body that reads as an option',
      (b) =>
        req({ method: 'PATCH', url: `${b}/o`, body: { contentType: 'text/plain', content: '--data-binary @secret' } }),
    ],
    ['an empty body', (b) => req({ method: 'POST', url: `${b}/e`, body: { contentType: 'text/plain', content: '' } })],
    [
      'a URL with placeholders, brackets and braces',
      (b) => req({ url: `${b}/a/{{id}}/[1-2]/{x,y}?q=[0]`, query: { 'k[]': '{a}', r: '{{v}}' } }),
    ],
    [
      'hostile header values',
      (b) =>
        req({
          url: `${b}/h`,
          headers: { 'X-Quoted': shellish, 'X-At': '@secret', 'X-Blank': '', 'X-Back': 'a\\b', 'X-Dollar': '$PATH' },
        }),
    ],
    ['HEAD', (b) => req({ method: 'HEAD', url: `${b}/head`, headers: { Accept: 'text/plain' } })],
  ])('%s arrives exactly as written', async (_name, make) => {
    const dir = mkdtempSync(join(tmpdir(), 'corvane-curl-'));
    writeFileSync(join(dir, 'secret'), secret);
    await withServer(async (base, received) => {
      const request = make(base, dir);
      await promisify(execFile)('sh', ['-c', curlCommand(request)], {
        cwd: dir,
        env: { PATH: process.env.PATH, HOME: dir },
        timeout: 4_000,
      });
      expect(received).toHaveLength(1);
      const [got] = received;
      expect(got.method).toBe(request.method);
      expect(got.target).toBe(urlWithQuery(request).slice(base.length));
      // Header bytes reach the server's parser as Latin-1.
      const sent = new Map(got.headers.map(([n, v]) => [n, Buffer.from(v, 'latin1').toString('utf8')]));
      for (const [name, value] of Object.entries(request.headers ?? {})) expect(sent.get(name)).toBe(value);
      if (request.body) {
        expect(sent.get('Content-Type')).toBe(request.body.contentType);
        expect(got.body.equals(Buffer.from(request.body.content))).toBe(true);
      } else {
        expect(got.body.length).toBe(0);
      }
      expect(JSON.stringify(received)).not.toContain(Buffer.from(secret).toString('hex'));
      expect(JSON.stringify(received)).not.toContain(secret);
    });
    expect(readdirSync(dir)).toEqual(['secret']);
  });
});

describe('secrets in the copied command', () => {
  it.each([
    ['', [], `''`],
    ['{{s}}', ['s'], `"$CORVANE_SECRET_s"`],
    ['a{{s}}b{{t}}{{s}}', ['s'], `'a'"$CORVANE_SECRET_s"'b{{t}}'"$CORVANE_SECRET_s"`],
    ["it's {{client-secret}}", ['client-secret'], `'it'\\''s '"$CORVANE_SECRET_client_secret"`],
  ])('shellWord(%j, %j)', (text, secrets, word) => {
    expect(shellWord(text, secrets)).toBe(word);
  });

  it('carries references that the shell fills from CORVANE_SECRET_ variables', async () => {
    const hostile = `it's "q" $(touch pwned) \`id\` \\ $HOME`;
    await withServer(async (base, received) => {
      const request = req({
        method: 'POST',
        url: `${base}/k/{{apiToken}}`,
        query: { key: '{{apiToken}}', other: '{{plain}}' },
        headers: { Authorization: 'Bearer {{client-secret}}' },
        body: { contentType: 'application/json', content: '{"t":"{{apiToken}}","p":"{{plain}}"}' },
      });
      const command = curlCommand(request, [], ['apiToken', 'client-secret']);
      expect(command).not.toContain('t0ken');
      expect(command).toContain('"$CORVANE_SECRET_apiToken"');
      const dir = mkdtempSync(join(tmpdir(), 'corvane-curl-'));
      await promisify(execFile)('sh', ['-c', command], {
        cwd: dir,
        env: { PATH: process.env.PATH, CORVANE_SECRET_apiToken: 't0ken', CORVANE_SECRET_client_secret: hostile },
        timeout: 4_000,
      });
      expect(received).toHaveLength(1);
      const [got] = received;
      expect(got.target).toBe('/k/t0ken?key=t0ken&other={{plain}}');
      expect(new Map(got.headers).get('Authorization')).toBe(`Bearer ${hostile}`);
      expect(got.body.toString()).toBe('{"t":"t0ken","p":"{{plain}}"}');
      expect(readdirSync(dir)).toEqual([]);
    });
  });
});
