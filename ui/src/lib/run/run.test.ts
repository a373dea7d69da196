import { createServer, type AddressInfo } from 'node:net';
import { Worker } from 'node:worker_threads';
import { toast } from 'svelte-sonner';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { findCli, installCliBridge } from '../../test/cliBridge';
import type { Request } from '../core/types';
import { tabs } from '../tabs/tabs.svelte';
import { DEFAULT_NETWORK } from '../network/network';
import { network } from '../network/network.svelte';
import { workspace } from '../workspace/workspace.svelte';
import type { ShownResponse } from './body.svelte';
import { currentRequest, runCurrent, runRequest, sendRequestArgs, setRunRecorder } from './run.svelte';
import { runState, SCRATCH_URL } from './runState.svelte';

const cli = findCli();

// The core is reached through a blocking child process, so the server answering it needs its own thread.
const ECHO_SERVER = `
const http = require('node:http');
const { parentPort } = require('node:worker_threads');
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    if (req.url.startsWith('/hang')) return;
    const status = Number(new URL(req.url, 'http://x').searchParams.get('status') || 200);
    res.writeHead(status, { 'content-type': 'application/json', 'x-echo': 'yes' });
    res.end(JSON.stringify({ method: req.method, url: req.url, trace: req.headers['x-trace'] || null,
                              type: req.headers['content-type'] || null, body }));
  });
});
server.listen(0, '127.0.0.1', () => parentPort.postMessage(server.address().port));
parentPort.on('message', () => server.close(() => process.exit(0)));
`;

function bodyOf(response: ShownResponse): string {
  return response.body.slice(0, response.body.length);
}

function resetRun(): void {
  runState.response = null;
  runState.error = null;
  runState.loading = false;
  runState.panelOpen = false;
}

describe('sendRequestArgs', () => {
  it('sends exactly the six keys, with empty maps and a null body for what the request lacks', () => {
    const bare: Request = { name: 'n', protocol: 'http', method: 'GET', url: '{{u}}' };
    expect(sendRequestArgs(bare, {}, [{ name: 'p', kind: 'bearer', token: 't' }])).toEqual({
      method: 'GET',
      url: '{{u}}',
      query: {},
      headers: {},
      body: null,
      envVariables: {},
    });
    const full: Request = {
      name: 'n',
      method: 'POST',
      url: 'http://h/x',
      query: { a: '1' },
      headers: { H: 'v' },
      body: { contentType: 'text/plain', content: 'c' },
    };
    expect(sendRequestArgs(full, { k: 'v' })).toEqual({
      method: 'POST',
      url: 'http://h/x',
      query: { a: '1' },
      headers: { H: 'v' },
      body: { contentType: 'text/plain', content: 'c' },
      envVariables: { k: 'v' },
    });
  });

  it("takes the named provider and the collection's providers along, for the core to apply", () => {
    const signed: Request = { name: 'n', method: 'GET', url: 'u', auth: { provider: 'p' } };
    const providers = [{ name: 'p', kind: 'basic' as const, username: '{{user}}', password: 'pw' }];
    expect(sendRequestArgs(signed, {}, providers)).toMatchObject({
      auth: { provider: 'p' },
      authProviders: providers,
    });
    // Without providers the core still hears the name, so that it can refuse to send unsigned.
    expect(sendRequestArgs(signed, {})).toMatchObject({ auth: { provider: 'p' }, authProviders: [] });
  });
});

describe('currentRequest', () => {
  it('is the scratch request without a tab or on a provider tab, else the tab request', () => {
    expect(currentRequest()).toBe(runState.scratch);
    expect(runState.scratch).toMatchObject({
      name: 'Scratch',
      protocol: 'http',
      method: 'GET',
      url: SCRATCH_URL,
      headers: {},
    });
    tabs.openProvider('nowhere', 'Nowhere API');
    expect(currentRequest()).toBe(runState.scratch);
    tabs.openEndpoint('nowhere', 'GET /gone', 'Gone');
    expect(currentRequest()).toBeUndefined();
    tabs.newRequest();
    expect(currentRequest()?.name).toBe('New request');
    for (const t of [...tabs.tabs]) tabs.close(t.id);
  });
});

describe.skipIf(!cli)('runRequest against the core', () => {
  let worker: Worker;
  let base: string;
  let calls: string[];
  let closedPort: number;
  // The run history lives in the program's database, which only a window has: here the runs are collected.
  let recorded: unknown[][];
  let recorderFails: string | null;

  beforeAll(async () => {
    calls = installCliBridge(cli!);
    worker = new Worker(ECHO_SERVER, { eval: true });
    const port = await new Promise<number>((resolve) => worker.once('message', resolve));
    base = `http://127.0.0.1:${port}`;
    const probe = createServer();
    await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
    closedPort = (probe.address() as AddressInfo).port;
    await new Promise((resolve) => probe.close(resolve));
    workspace.collection = { formatVersion: 1, name: 'w', environments: [{ name: 'local', variables: { base } }] };
    workspace.environmentName = 'local';
  });

  afterAll(async () => {
    worker.postMessage('stop');
    await new Promise((resolve) => worker.once('exit', resolve));
    workspace.collection = null;
    workspace.environmentName = null;
  });

  beforeEach(() => {
    resetRun();
    calls.length = 0;
    recorded = [];
    recorderFails = null;
    setRunRecorder(async (...run) => {
      if (recorderFails) throw new Error(recorderFails);
      recorded.push(run);
    });
  });

  it('sends the request with the environment and keeps the response', async () => {
    const req: Request = {
      name: 'Create',
      method: 'POST',
      url: '{{base}}/pets',
      query: { status: '201', q: 'a b' },
      headers: { 'X-Trace': 't-1' },
      body: { contentType: 'text/plain', content: 'héllo' },
    };
    const run = runRequest(req);
    expect(runState.loading).toBe(true);
    expect(runState.panelOpen).toBe(true);
    await run;
    expect(runState.loading).toBe(false);
    expect(runState.error).toBeNull();
    const res = runState.response!;
    expect(res.status).toBe(201);
    expect(res.headers['x-echo']).toBe('yes');
    expect(Number.isInteger(res.duration_ms)).toBe(true);
    expect(JSON.parse(bodyOf(res))).toEqual({
      method: 'POST',
      url: '/pets?q=a+b&status=201',
      trace: 't-1',
      type: 'text/plain',
      body: 'héllo',
    });
    // Recorded with the URL as written; a request without a name goes under its URL.
    // Nothing to mask: the environment has no secrets and the request no credential header.
    expect(recorded).toEqual([['Create', 'POST', '{{base}}/pets', res, []]]);
    await runRequest({ name: '', method: 'GET', url: '{{base}}/unnamed' });
    expect(recorded[1].slice(0, 3)).toEqual(['{{base}}/unnamed', 'GET', '{{base}}/unnamed']);
  });

  it('shows a send whose recording failed as the success it is, with a warning that it was not saved', async () => {
    const warnings = vi.spyOn(toast, 'warning');
    recorderFails = 'database is locked';
    await runRequest({ name: 'kept', method: 'GET', url: `${base}/kept` });
    expect(runState.error).toBeNull();
    expect(JSON.parse(bodyOf(runState.response!)).url).toBe('/kept');
    expect(runState.notSaved).toBe('database is locked');
    expect(warnings).toHaveBeenCalledWith('The run was not saved to the history', {
      description: 'database is locked',
    });
    expect(runState.loading).toBe(false);
    // The next send that is recorded clears the warning.
    recorderFails = null;
    await runRequest({ name: 'kept', method: 'GET', url: `${base}/kept` });
    expect(runState.notSaved).toBeNull();
    expect(recorded).toHaveLength(1);
    warnings.mockRestore();
  });

  it('drops a send while one is in flight and a send with a blank URL', async () => {
    const first = runRequest({ name: 'a', method: 'GET', url: `${base}/one` });
    await runRequest({ name: 'b', method: 'GET', url: `${base}/two` });
    await first;
    // The cookie jar is read from the database first; this bridge has none.
    const commands = () => calls.filter((c) => !c.startsWith('sql.'));
    expect(commands()).toEqual(['send_request']);
    expect(JSON.parse(bodyOf(runState.response!)).url).toBe('/one');

    runState.panelOpen = false;
    for (const request of [{ name: 'blank', method: 'GET', url: '  \t ' }, undefined, null]) await runRequest(request);
    expect(commands()).toEqual(['send_request']);
    expect(runState.panelOpen).toBe(false);
    expect(JSON.parse(bodyOf(runState.response!)).url).toBe('/one');
  });

  it.each([
    ['a refused connection', () => `http://127.0.0.1:${closedPort}/`, /^HTTP request failed: .*127\.0\.0\.1/],
    ['an unknown variable', () => '{{nowhere}}/x', /^HTTP request failed: .*\{\{nowhere\}\}/],
    ['an unusable URL', () => 'not a url', /^HTTP request failed: invalid URL/],
  ])('reports %s as the error text and clears the last response', async (_n, url, text) => {
    await runRequest({ name: 'ok', method: 'GET', url: `${base}/ok` });
    expect(runState.response).not.toBeNull();
    await runRequest({ name: 'bad', method: 'GET', url: url() });
    expect(recorded.map((r) => r[0])).toEqual(['ok']);
    expect(runState.loading).toBe(false);
    expect(runState.response).toBeNull();
    expect(runState.error).toMatch(text);
    expect(runState.panelOpen).toBe(true);
    // The next send starts clean.
    await runRequest({ name: 'ok', method: 'GET', url: `${base}/ok` });
    expect(runState.error).toBeNull();
    expect(runState.response?.status).toBe(200);
  });

  it('fails a send past its time limit as timed out, never as a success, and marks one sent unverified', async () => {
    network.prefs = { ...DEFAULT_NETWORK, totalTimeout: 0.3 };
    try {
      await runRequest({ name: 'slow', method: 'GET', url: `${base}/hang` });
    } finally {
      network.prefs = { ...DEFAULT_NETWORK };
    }
    expect(runState.error).toMatch(/^HTTP request failed: .*timed out after 0\.3 s \(total time limit\)$/);
    expect(runState.response).toBeNull();
    expect(recorded).toEqual([]);

    tabs.newRequest();
    const tab = tabs.active!.id;
    network.setVerify(tab, false);
    await runRequest({ name: 'unverified', method: 'GET', url: `${base}/ok` });
    expect(runState.insecure).toBe(true);
    network.setVerify(tab, true);
    await runRequest({ name: 'verified', method: 'GET', url: `${base}/ok` });
    expect(runState.insecure).toBe(false);
    tabs.close(tab);
  });

  it('sends the scratch request when no tab is open, and a rejected method as an error', async () => {
    runState.scratch.url = `${base}/scratch`;
    await runCurrent();
    expect(JSON.parse(bodyOf(runState.response!)).url).toBe('/scratch');
    await runRequest({ name: 'odd', method: 'BREW', url: `${base}/pot` });
    expect(runState.error).toBe('unsupported method: BREW');
    expect(runState.loading).toBe(false);
  });
});
