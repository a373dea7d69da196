// A pasted command must send what curl sends: each command runs through the real curl and, imported, through
// the core, against one loopback server that answers with the bytes it received.
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cliCall, findCli } from '../../test/cliBridge';
import { sendRequestArgs } from '../run/run.svelte';
import { parseCurl } from './parseCurl';

const cli = findCli();

// Reads one request (headers, then Content-Length bytes) and answers with it in base64.
const ECHO_SERVER = `
const net = require('node:net');
const { parentPort } = require('node:worker_threads');
const server = net.createServer((socket) => {
  let got = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    got = Buffer.concat([got, chunk]);
    const end = got.indexOf('\\r\\n\\r\\n');
    if (end < 0) return;
    const length = /\\r\\ncontent-length: *(\\d+)/i.exec(got.subarray(0, end).toString('latin1'));
    if (got.length < end + 4 + (length ? Number(length[1]) : 0)) return;
    const body = got.toString('base64');
    socket.end('HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\nConnection: close\\r\\nContent-Length: ' +
      body.length + '\\r\\n\\r\\n' + body);
  });
  socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));
parentPort.on('message', () => server.close(() => process.exit(0)));
`;

/**
 * A request as HTTP gives it meaning: the request line and body byte for byte; header names in any case and
 * in any order between names, and repeated lines of one name as one line of comma-joined values.
 */
function meaning(raw: string, dropUserAgent: boolean) {
  const end = raw.indexOf('\r\n\r\n');
  const [line, ...fields] = raw.slice(0, end).split('\r\n');
  const byName = new Map<string, string[]>();
  for (const field of fields) {
    const colon = field.indexOf(':');
    const name = field.slice(0, colon).toLowerCase();
    if (dropUserAgent && name === 'user-agent') continue;
    byName.set(name, [...(byName.get(name) ?? []), field.slice(colon + 1).trim()]);
  }
  const headers = [...byName].map(([name, values]) => `${name}: ${values.join(', ')}`).sort();
  return { line, headers, body: raw.slice(end + 4) };
}

describe.skipIf(!cli)('an imported cURL command against real curl', { timeout: 30_000 }, () => {
  let worker: Worker;
  let base = '';

  beforeAll(async () => {
    worker = new Worker(ECHO_SERVER, { eval: true });
    const port = await new Promise<number>((resolve) => worker.once('message', resolve));
    base = `http://127.0.0.1:${port}`;
  });
  afterAll(async () => {
    worker.postMessage('stop');
    await new Promise((resolve) => worker.once('exit', resolve));
  });

  it.each([
    ['an encoded query as written', `curl 'BASE/p?q=a%20b&r=a+b&s=x%26y'`],
    ['a query in the order and with the repeats given', `curl 'BASE/p?a=1&a=2&z=0&b=3'`],
    ['a query that fits the map', `curl 'BASE/v1/pets?limit=5&sort=name' -H 'accept: application/json'`],
    ['-G with --data-urlencode', `curl -G --data-urlencode 'q=hello world' -d 'n=1' 'BASE/p'`],
    ['-G after a fragment', `curl -G -d 'a=1' 'BASE/p?x=1#frag'`],
    ['repeated headers and cookies', `curl -H 'X-A: 1' -H 'X-A: 2' -H 'x-b: 3' -b a=1 -b 'b=2; c=3' 'BASE/p'`],
    ['--json pieces', `curl --json '{"a":' --json '1}' 'BASE/p'`],
    ['form pieces, --json and a user', `curl -d 'a=1' --data-urlencode 'b=x y!' --json '{}' -u ann:pw 'BASE/f'`],
    ['a typed body with a method', `curl -X PUT -H 'Content-Type: text/plain' --data-raw 'it is' 'BASE/t'`],
  ])('%s', (_label, template) => {
    const command = template.replace('BASE', base);
    const run = spawnSync('sh', ['-c', `${command} --silent --show-error --max-time 10`], {
      encoding: 'utf8',
      timeout: 15_000,
    });
    expect(run.stderr).toBe('');
    const byCurl = Buffer.from(run.stdout, 'base64').toString('latin1');

    const parsed = parseCurl(command);
    if (!parsed.ok) throw new Error(parsed.error);
    const request = { name: 'imported', ...parsed.request };
    const reply = JSON.parse(cliCall(cli!, 'send_request', sendRequestArgs(request, {}))) as { body: string };
    const byCore = Buffer.from(reply.body, 'base64').toString('latin1');

    const ownAgent = Object.keys(request.headers ?? {}).some((h) => h.toLowerCase() === 'user-agent');
    expect(meaning(byCore, !ownAgent)).toEqual(meaning(byCurl, !ownAgent));
  });
});
