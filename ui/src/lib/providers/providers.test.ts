import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { findCli, installCliBridge } from '../../test/cliBridge';
import { installMemoryStorage } from '../../test/memoryStorage';
import { ShellServices, sqliteAvailable } from '../../test/shellServices';
import { settings } from '../settings/settings.svelte';
import { tabs } from '../tabs/tabs.svelte';
import { SPEC_CACHE_DELETE, SPEC_CACHE_LOAD, SPEC_CACHE_STORE } from './cache';
import { statusTooltip } from './format';
import { providers, storedProviders, type ApiProvider } from './providers.svelte';
import { documentTextOf } from './specReader';

const documentOf = async (id: string) => {
  const text = await documentTextOf(id);
  return text === null ? null : (JSON.parse(text) as unknown);
};

const cli = findCli();

const PETS = {
  openapi: '3.0.0',
  servers: [{ url: 'http://pets.test/v1' }],
  tags: [{ name: 'pets', description: 'Everything about pets' }],
  paths: {
    '/pets': { get: { tags: ['pets'], summary: 'List pets' }, post: { tags: ['pets'] } },
    '/health': { get: {} },
  },
};
const PETS_V2 = { ...PETS, paths: { ...PETS.paths, '/owners': { get: {} } } };
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const paths = (p: ApiProvider | undefined) => p?.endpoints.map((e) => `${e.request.method} ${e.request.url}`);

type Ipc = { postMessage(message: string): Promise<unknown> };
const ipc = () =>
  (globalThis as unknown as { window: { webkit: { messageHandlers: { ipc: Ipc } } } }).window.webkit.messageHandlers
    .ipc;

/** Changes how the core's answers reach the page: `through` gets each call and the core's own answer. */
function interpose(
  through: (cmd: string, args: Record<string, unknown>, answer: () => Promise<unknown>) => Promise<unknown>,
): void {
  const bridge = ipc();
  const pass = bridge.postMessage.bind(bridge);
  bridge.postMessage = (message: string) => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    return through(cmd, args, () => pass(message));
  };
}

interface HeldCall {
  args: Record<string, unknown>;
  release(): void;
}

/**
 * Holds every answer of resolve_spec until the test lets it through. The core reads the description when
 * it is called, so an answer held longer is an older one. Returns the held calls and the ids cancelled.
 */
function holdFetches(): { held: HeldCall[]; cancelled: unknown[] } {
  const held: HeldCall[] = [];
  const cancelled: unknown[] = [];
  interpose((cmd, args, answer) => {
    if (cmd === 'cancel_call') cancelled.push(args.callId);
    if (cmd !== 'resolve_spec') return answer();
    const ready = answer();
    ready.catch(() => {});
    return new Promise((resolve, reject) => held.push({ args, release: () => void ready.then(resolve, reject) }));
  });
  return { held, cancelled };
}

// Every bridge call of the test answers within a few turns of the event loop.
async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 2));
}

describe.skipIf(!cli || !sqliteAvailable())('provider store against the core and a real database', () => {
  let root: string;
  let dir: string;
  let shell: ShellServices;
  let calls: string[];

  const cacheRows = () =>
    shell.sql('SELECT provider_id, url, fetched_at, document FROM spec_cache ORDER BY provider_id');
  const resolveCalls = () => calls.filter((c) => c === 'resolve_spec').length;

  function specFile(name: string, doc: unknown): string {
    const path = join(dir, name);
    writeFileSync(path, JSON.stringify(doc));
    return path;
  }

  beforeAll(() => {
    root = mkdtempSync(join(tmpdir(), 'corvane-providers-'));
  });

  afterAll(() => {
    rmSync(root, { recursive: true, force: true });
  });

  beforeEach(() => {
    installMemoryStorage();
    settings.init();
    dir = mkdtempSync(join(root, 'case-'));
    shell = new ShellServices(join(dir, 'corvane.db'));
    calls = installCliBridge(cli!, shell.call);
  });

  afterEach(async () => {
    vi.useRealTimers();
    for (const p of [...providers.providers]) await providers.remove(p.id);
    providers.providers = [];
  });

  it('names a provider after its host and port, else its address, and persists only id, name and url', async () => {
    const cases: [string, string | undefined, string, string][] = [
      ['  http://localhost:8080/v3/api-docs ', undefined, 'http://localhost:8080/v3/api-docs', 'localhost:8080'],
      ['https://api.example.com/openapi.json', '   ', 'https://api.example.com/openapi.json', 'api.example.com'],
      [
        'https://api.example.com/openapi.json',
        '  Petstore API ',
        'https://api.example.com/openapi.json',
        'Petstore API',
      ],
      ['localhost:8080/docs', '', 'localhost:8080/docs', 'localhost:8080/docs'],
      ['not a url', undefined, 'not a url', 'not a url'],
    ];
    const ids: string[] = [];
    for (const [url, name, storedUrl, storedName] of cases) {
      const id = await providers.add(url, name);
      expect(id).toMatch(UUID_V4);
      expect(providers.get(id)).toMatchObject({ name: storedName, url: storedUrl });
      ids.push(id);
    }
    expect(new Set(ids).size).toBe(ids.length);
    expect(shell.settingsFile.get('apiProviders')).toEqual(
      cases.map(([, , url, name], i) => ({ id: ids[i], name, url })),
    );

    await settle();
    await providers.remove(ids[1]);
    expect(providers.get(ids[1])).toBeUndefined();
    expect((shell.settingsFile.get('apiProviders') as { id: string }[]).map((e) => e.id)).toEqual(
      ids.filter((_, i) => i !== 1),
    );
  });

  it('goes from idle through loading to online, caches the document, and keeps its endpoints when a refresh fails', async () => {
    const url = specFile('pets.json', PETS);
    const before = Date.now();
    const adding = providers.add(url, 'Pets');
    // The first fetch starts at once, before the list is persisted.
    expect(providers.providers.map((p) => p.status)).toEqual(['loading']);
    const id = await adding;
    await settle();

    const online = providers.get(id)!;
    expect(online.status).toBe('online');
    expect(online.error).toBeNull();
    expect(online.lastFetched).toBeGreaterThanOrEqual(before);
    expect(paths(online)).toEqual([
      'GET http://pets.test/v1/health',
      'GET http://pets.test/v1/pets',
      'POST http://pets.test/v1/pets',
    ]);
    expect(online.tags).toEqual([{ name: 'pets', description: 'Everything about pets' }]);
    expect(await documentOf(id)).toEqual(PETS);

    const [row] = cacheRows();
    expect(row).toMatchObject({ provider_id: id, url });
    expect(row.fetched_at).toBeGreaterThanOrEqual(before);
    expect(JSON.parse(row.document as string)).toEqual(PETS);
    const store = shell.statements.find((s) => s.query === SPEC_CACHE_STORE)!;
    expect(store.values).toHaveLength(4);
    expect(store.values[3]).not.toMatch(/\n/);

    unlinkSync(url);
    const refresh = providers.refresh(id);
    expect(providers.get(id)?.status).toBe('online');
    await refresh;
    const offline = providers.get(id)!;
    expect(offline.status).toBe('offline');
    expect(offline.error).toMatch(/^spec resolution failed: /);
    expect(paths(offline)).toEqual(paths(online));
    expect(offline.lastFetched).toBe(online.lastFetched);
    expect(statusTooltip(offline.status, offline.endpoints.length)).toBe('offline — showing the last fetched spec');

    specFile('pets.json', PETS_V2);
    await providers.refresh(id);
    expect(providers.get(id)).toMatchObject({ status: 'online', error: null });
    expect(paths(providers.get(id))).toContain('GET http://pets.test/v1/owners');
    await settle();
    expect(JSON.parse(cacheRows()[0].document as string)).toEqual(PETS_V2);
  });

  it('shows the cached document of an unreachable provider at start, only when it was fetched from the same address', async () => {
    const url = specFile('pets.json', PETS);
    const moved = join(dir, 'moved.json');
    const fetchedAt = 1_700_000_000_000;
    const keep = 'aaaaaaaa-0000-4000-8000-000000000001';
    const other = 'aaaaaaaa-0000-4000-8000-000000000002';
    const broken = 'aaaaaaaa-0000-4000-8000-000000000003';
    const none = 'aaaaaaaa-0000-4000-8000-000000000004';
    for (const [pid, rowUrl, doc] of [
      [keep, url, JSON.stringify(PETS)],
      [other, url, JSON.stringify(PETS)],
      [broken, url, '{"paths": '],
    ]) {
      shell.sql(`INSERT INTO spec_cache VALUES ('${pid}', '${rowUrl}', ${fetchedAt}, '${doc}')`);
    }
    unlinkSync(url);
    shell.settingsFile.set('apiProviders', [
      { id: keep, name: 'Pets', url },
      { id: other, name: 'Moved', url: moved },
      { id: broken, name: 'Broken', url },
      { id: none, name: 'None', url },
      { id: 'x', name: 'incomplete' },
      'junk',
    ]);
    await providers.init();
    expect(providers.providers.map((p) => p.name)).toEqual(['Pets', 'Moved', 'Broken', 'None']);
    await settle();

    const cached = providers.get(keep)!;
    expect(cached.status).toBe('offline');
    expect(cached.error).toMatch(/^spec resolution failed: /);
    expect(cached.lastFetched).toBe(fetchedAt);
    // The answer leaves the document out: the spec copy reads it from the cache when first asked.
    expect(await documentOf(keep)).toBeNull();
    expect(await providers.specSubset(keep, cached.endpoints)).toMatchObject({ paths: PETS.paths });
    expect(await documentOf(keep)).toEqual(PETS);
    expect(paths(cached)).toHaveLength(3);
    expect(cached.tags.map((t) => t.name)).toEqual(['pets']);
    expect(statusTooltip(cached.status, cached.endpoints.length)).toBe('offline — showing the last fetched spec');
    for (const id of [other, broken, none]) {
      expect(providers.get(id)).toMatchObject({
        status: 'offline',
        endpoints: [],
        lastFetched: null,
        hasDocument: false,
      });
      expect(await documentOf(id)).toBeNull();
    }
    expect(shell.statements.filter((s) => s.query === SPEC_CACHE_LOAD).map((s) => s.values)).toEqual([
      [keep, url],
      [other, moved],
      [broken, url],
      [none, url],
      // the spec copy's
      [keep, url],
    ]);

    // A provider that comes back replaces the cached endpoints with the live ones.
    specFile('pets.json', PETS_V2);
    await providers.refresh(keep);
    expect(providers.get(keep)).toMatchObject({ status: 'online', error: null });
    expect(paths(providers.get(keep))).toHaveLength(4);
  });

  it('names a cached row kept apart to the core, and never holds its text', async () => {
    // As the window does with a large row: the select answers with a reference to a channel carrying the text,
    // and a core command's argument that is such a reference is bound as the text, once.
    const kept = new Map<string, string>();
    const bridge = ipc();
    const pass = bridge.postMessage.bind(bridge);
    const seen: { cmd: string; args: Record<string, unknown> }[] = [];
    bridge.postMessage = async (message: string) => {
      const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
      seen.push({ cmd, args });
      if (cmd === 'sql.select' && Array.isArray(args.channelColumns)) {
        const rows = JSON.parse((await pass(message)) as string) as Record<string, unknown>[];
        for (const row of rows) {
          if (typeof row.document !== 'string') continue;
          const url = `app://localhost/_channel/t${kept.size}`;
          kept.set(url, row.document);
          row.document = { channel: { url, bytes: row.document.length } };
        }
        return JSON.stringify(rows);
      }
      const record = (args.text as { channel?: { url: string } } | undefined)?.channel;
      if (cmd === 'resolve_spec_text' && record) {
        const text = kept.get(record.url);
        kept.delete(record.url);
        if (text === undefined) throw new Error(JSON.stringify({ kind: 'invalid_args', message: 'no longer kept' }));
        return pass(JSON.stringify({ cmd, args: { ...args, text } }));
      }
      return pass(message);
    };
    const url = join(dir, 'gone.json');
    const id = 'aaaaaaaa-0000-4000-8000-000000000005';
    shell.sql(`INSERT INTO spec_cache VALUES ('${id}', '${url}', 5, '${JSON.stringify(PETS)}')`);
    shell.settingsFile.set('apiProviders', [{ id, name: 'Pets', url }]);
    await providers.init();
    await settle();

    expect(providers.get(id)).toMatchObject({ status: 'offline', lastFetched: 5, hasDocument: true });
    expect(paths(providers.get(id))).toHaveLength(3);
    const select = seen.find((c) => c.cmd === 'sql.select' && c.args.query === SPEC_CACHE_LOAD);
    expect(select?.args.channelColumns).toEqual(['document']);
    expect(seen.filter((c) => c.cmd === 'resolve_spec_text').map((c) => c.args)).toEqual([
      { text: { channel: { url: 'app://localhost/_channel/t0', bytes: JSON.stringify(PETS).length } }, channel: true },
    ]);
    expect(kept.size).toBe(0);

    // The spec copy's first request has the row read again, by the worker from its address.
    vi.stubGlobal('fetch', async (url: string) => {
      // Served as the core serves a kept text: in pieces from <address>/<offset>; this one fits in the first.
      const address = url.slice(0, url.lastIndexOf('/'));
      const text = url.endsWith('/0') ? kept.get(address) : undefined;
      kept.delete(address);
      return new Response(text ?? '', { status: text === undefined ? 404 : 200 });
    });
    try {
      expect(await providers.specSubset(id, providers.get(id)!.endpoints)).toMatchObject({ paths: PETS.paths });
    } finally {
      vi.unstubAllGlobals();
    }
    expect(kept.size).toBe(0);
    expect(await documentOf(id)).toEqual(PETS);
  });

  it('never lets the cache replace endpoints that a newer fetch delivered while it was read', async () => {
    const url = specFile('pets.json', PETS);
    const id = await providers.add(url);
    await settle();
    expect(cacheRows()).toHaveLength(1);
    // Back to a fresh record whose fetch fails, so that the cache is consulted.
    Object.assign(providers.get(id)!, { endpoints: [], status: 'idle' });
    unlinkSync(url);
    shell.beforeStatement = async (query) => {
      if (query !== SPEC_CACHE_LOAD) return;
      shell.beforeStatement = undefined;
      specFile('pets.json', PETS_V2);
      // The user's Refresh does not wait for the fetch that is out: it starts a new one.
      await providers.refresh(id, { restart: true });
      await settle();
      // The row being read still holds the older description.
      shell.sql(`UPDATE spec_cache SET document = '${JSON.stringify(PETS)}'`);
    };
    await providers.refresh(id);
    expect(providers.get(id)).toMatchObject({ status: 'online', error: null });
    expect(paths(providers.get(id))).toHaveLength(4);
    expect(await documentOf(id)).toEqual(PETS_V2);
  });

  it('deletes the cache row on removal, and the same address added again starts without cache', async () => {
    const url = specFile('pets.json', PETS);
    const first = await providers.add(url);
    await settle();
    expect(cacheRows().map((r) => r.provider_id)).toEqual([first]);
    await providers.remove(first);
    expect(cacheRows()).toEqual([]);
    expect(shell.statements.at(-1)).toEqual({ query: SPEC_CACHE_DELETE, values: [first] });

    unlinkSync(url);
    const second = await providers.add(url);
    expect(second).not.toBe(first);
    await settle();
    expect(providers.get(second)).toMatchObject({ status: 'offline', endpoints: [], lastFetched: null });
  });

  it('keeps working in memory when the settings file and the database fail', async () => {
    shell.storeFails = true;
    shell.sqlFails = true;
    await providers.init();
    const url = specFile('pets.json', PETS);
    const id = await providers.add(url, 'Pets');
    await settle();
    expect(providers.get(id)).toMatchObject({ status: 'online', name: 'Pets' });
    unlinkSync(url);
    const other = await providers.add(url);
    await settle();
    expect(providers.get(other)).toMatchObject({ status: 'offline', endpoints: [] });
    await providers.remove(id);
    expect(providers.providers.map((p) => p.id)).toEqual([other]);
  });

  it('refreshes every provider at the set interval and restarts the timers when the interval changes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await providers.init();
    const url = specFile('pets.json', PETS);
    const a = await providers.add(url, 'A');
    await settle();
    expect(resolveCalls()).toBe(1);

    specFile('pets.json', PETS_V2);
    vi.advanceTimersByTime(9_999);
    expect(resolveCalls()).toBe(1);
    vi.advanceTimersByTime(1);
    await settle();
    expect(resolveCalls()).toBe(2);
    expect(paths(providers.get(a))).toHaveLength(4);

    // Choosing another interval restarts the running timer and applies to providers added later.
    settings.choosePollInterval(30_000);
    const b = await providers.add(url, 'B');
    await settle();
    expect(resolveCalls()).toBe(3);
    vi.advanceTimersByTime(29_999);
    expect(resolveCalls()).toBe(3);
    vi.advanceTimersByTime(1);
    await settle();
    expect(resolveCalls()).toBe(5);

    // A removed provider's timer is gone with it.
    await providers.remove(a);
    vi.advanceTimersByTime(30_000);
    await settle();
    expect(resolveCalls()).toBe(6);
    expect(providers.get(b)?.status).toBe('online');
  });

  it("keeps one fetch per provider out: ticks wait for it, the user's refresh replaces it, an older answer never lands", async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { held, cancelled } = holdFetches();
    const url = specFile('pets.json', PETS);
    const id = await providers.add(url);
    expect(held).toHaveLength(1);
    expect(providers.fetching(id)).toBe(true);
    vi.advanceTimersByTime(35_000);
    await settle();
    expect(held).toHaveLength(1);

    specFile('pets.json', PETS_V2);
    const again = providers.refresh(id, { restart: true });
    expect(held).toHaveLength(2);
    expect(cancelled).toEqual([held[0].args.callId]);
    expect(typeof held[1].args.callId).toBe('string');
    expect(held[1].args.callId).not.toBe(held[0].args.callId);
    held[1].release();
    await again;
    expect(paths(providers.get(id))).toHaveLength(4);

    // The cancelled call answers late with the older description: it is dropped.
    held[0].release();
    await settle();
    expect(await documentOf(id)).toEqual(PETS_V2);
    expect(paths(providers.get(id))).toHaveLength(4);
    expect(JSON.parse(cacheRows()[0].document as string)).toEqual(PETS_V2);
    expect(providers.fetching(id)).toBe(false);

    // With nothing out, the next tick fetches again.
    vi.advanceTimersByTime(10_000);
    expect(held).toHaveLength(3);
    held[2].release();
    await settle();
  });

  it('removes a provider whose fetch is out: its call is cancelled, its answer dropped, its tabs closed, its timer gone', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { held, cancelled } = holdFetches();
    const url = specFile('pets.json', PETS);
    const keep = await providers.add(url, 'Keep');
    held[0].release();
    await settle();
    const gone = await providers.add(url, 'Gone');
    expect(held).toHaveLength(2);
    tabs.openEndpoint(gone, 'GET http://pets.test/v1/pets', 'GET /pets');
    tabs.openEndpoint(keep, 'GET http://pets.test/v1/pets', 'GET /pets');
    tabs.openProvider(gone, 'Gone');

    await providers.remove(gone);
    expect(cancelled).toEqual([held[1].args.callId]);
    expect(tabs.tabs.map((t) => t.id)).toEqual([`e:${keep}:GET http://pets.test/v1/pets`]);
    expect(shell.settingsFile.get('apiProviders')).toEqual([{ id: keep, name: 'Keep', url }]);
    held[1].release();
    await settle();
    expect(providers.providers.map((p) => p.id)).toEqual([keep]);
    expect(cacheRows().map((r) => r.provider_id)).toEqual([keep]);

    vi.advanceTimersByTime(10_000);
    expect(held.map((c) => c.args.location)).toEqual([url, url, url]);
    held[2].release();
    await settle();
  });

  it('renames a provider and its tab, keeps the name when the new one is blank, and persists the list', async () => {
    const url = specFile('pets.json', PETS);
    const id = await providers.add(url, 'Pets');
    tabs.openProvider(id, 'Pets');
    await providers.rename(id, '  Pets v1  ');
    await providers.rename(id, '   ');
    expect(providers.get(id)?.name).toBe('Pets v1');
    expect(tabs.active?.title).toBe('Pets v1');
    expect(shell.settingsFile.get('apiProviders')).toEqual([{ id, name: 'Pets v1', url }]);
  });

  it('leaves everything as it was when the answer is the same text as the last one, and caches the text as it came', async () => {
    // eslint-disable-next-line no-loss-of-precision -- a number JavaScript cannot hold is the point
    const doc = { ...PETS, info: { version: 1.0, id: 12345678901234567890 } };
    const url = join(dir, 'exact.json');
    writeFileSync(
      url,
      JSON.stringify(doc)
        .replace('"version":1', '"version":1.0')
        .replace('12345678901234567000', '12345678901234567890'),
    );
    const id = await providers.add(url);
    await settle();
    const p = providers.get(id)!;
    const { endpoints } = p;
    const documentText = await documentTextOf(id);
    expect(documentText).toContain('"version":1.0');
    expect(documentText).toContain('12345678901234567890');
    expect(cacheRows()[0].document).toBe(documentText);
    const stores = () => shell.statements.filter((st) => st.query === SPEC_CACHE_STORE).length;
    await settle();
    expect(stores()).toBe(1);
    await providers.refresh(id);
    await settle();
    expect(p.endpoints).toBe(endpoints);
    expect(stores()).toBe(1);
  });

  it('sends back what the last description was fetched with, and an unchanged answer changes nothing but the time', async () => {
    // The core's side of the exchange: validators with each description, "unchanged" when they still hold.
    const sent: Record<string, unknown>[] = [];
    interpose(async (cmd, args, answer) => {
      if (cmd !== 'resolve_spec') return answer();
      sent.push(args);
      const hash = createHash('sha256')
        .update(readFileSync(args.location as string))
        .digest('hex');
      const validators = { etag: `"${hash.slice(0, 8)}"`, lastModified: 'Wed, 16 Dec 2026 10:00:00 GMT', hash };
      if (args.knownHash === hash) return JSON.stringify({ unchanged: true, ...validators });
      return JSON.stringify({ ...JSON.parse((await answer()) as string), ...validators });
    });
    const url = specFile('pets.json', PETS);
    const id = await providers.add(url);
    await settle();
    const first = providers.get(id)!;
    const { endpoints, tags, lastFetched } = first;
    const document = await documentTextOf(id);
    const stores = () => shell.statements.filter((st) => st.query === SPEC_CACHE_STORE).length;
    expect(stores()).toBe(1);
    expect(sent[0]).toEqual({ location: url, callId: expect.any(String), channel: true });

    await new Promise((r) => setTimeout(r, 5));
    await providers.refresh(id);
    const hash = createHash('sha256').update(JSON.stringify(PETS)).digest('hex');
    expect(sent[1]).toMatchObject({
      etag: `"${hash.slice(0, 8)}"`,
      lastModified: 'Wed, 16 Dec 2026 10:00:00 GMT',
      knownHash: hash,
    });
    const p = providers.get(id)!;
    expect(p.endpoints).toBe(endpoints);
    expect(p.tags).toBe(tags);
    expect(await documentTextOf(id)).toBe(document);
    expect(p.lastFetched).toBeGreaterThan(lastFetched!);
    await settle();
    expect(stores()).toBe(1);

    // A failure in between turns the provider offline; the same description again brings it back as it was.
    unlinkSync(url);
    await providers.refresh(id);
    expect(p).toMatchObject({ status: 'offline', endpoints });
    specFile('pets.json', PETS);
    await providers.refresh(id);
    expect(p).toMatchObject({ status: 'online', error: null });
    expect(p.endpoints).toBe(endpoints);

    specFile('pets.json', PETS_V2);
    await providers.refresh(id);
    expect(paths(p)).toHaveLength(4);
    await settle();
    expect(stores()).toBe(2);
  });
});

it('reads only complete records from the stored provider list', () => {
  expect(storedProviders(null)).toEqual([]);
  expect(storedProviders({ id: 'a', name: 'b', url: 'c' })).toEqual([]);
  expect(storedProviders([{ id: 'a', name: 'b', url: 'c', extra: 1 }, { id: 'a', name: 'b' }, null, 7])).toEqual([
    { id: 'a', name: 'b', url: 'c', extra: 1 },
  ]);
});
