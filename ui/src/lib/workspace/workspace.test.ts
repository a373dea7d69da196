import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { cliCall, findCli, installCliBridge } from '../../test/cliBridge';
import type { Collection } from '../core/types';
import { workspace } from './workspace.svelte';

const cli = findCli();

const PETS = `formatVersion: 1
name: Pets
requests:
  - name: List pets
    method: GET
    url: "{{baseUrl}}/pets"
  - name: Create pet
    method: POST
    url: "{{baseUrl}}/pets"
environments:
  - name: local
    variables:
      baseUrl: http://localhost:8080
  - name: staging
    variables:
      baseUrl: https://staging.example.com
`;
const EMPTY = 'formatVersion: 1\nname: alpha\n';
const EXISTING_DEFAULT = `formatVersion: 1
name: requests
requests:
  - name: Keep me
    method: GET
    url: https://example.com/one
  - name: Keep me too
    method: DELETE
    url: https://example.com/two
`;

describe.skipIf(!cli)('workspace store against the core', () => {
  let root: string;
  let dir: string;

  const read = (path: string) => JSON.parse(cliCall(cli!, 'read_collection', { path })) as Collection;

  function freshFolder(files: Record<string, string>): string {
    dir = mkdtempSync(join(root, 'ws-'));
    for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
    return dir;
  }

  beforeAll(() => {
    root = mkdtempSync(join(tmpdir(), 'corvane-ws-'));
    installCliBridge(cli!);
  });

  afterAll(() => {
    rmSync(root, { recursive: true, force: true });
  });

  beforeEach(() => {
    workspace.dir = null;
    workspace.collections = [];
    workspace.collection = null;
    workspace.collectionPath = null;
    workspace.selectedIndex = null;
    workspace.environmentName = null;
    workspace.dirty = false;
  });

  it('opens a folder and a collection, choosing the first request and environment', async () => {
    freshFolder({ 'pets.yaml': PETS, 'b.yml': EMPTY, 'notes.txt': 'x' });
    workspace.environmentName = 'staging';
    await workspace.openWorkspace(dir);
    expect(workspace.collections.map((c) => c.name)).toEqual(['alpha', 'Pets']);
    expect(workspace.environmentName).toBe('staging');
    expect(workspace.envVariables).toEqual({});

    await workspace.openCollection(join(dir, 'pets.yaml'));
    expect(workspace.selectedIndex).toBe(0);
    expect(workspace.selectedRequest?.name).toBe('List pets');
    expect(workspace.environmentName).toBe('local');
    expect(workspace.envVariables).toEqual({ baseUrl: 'http://localhost:8080' });
    workspace.environmentName = 'staging';
    expect(workspace.envVariables).toEqual({ baseUrl: 'https://staging.example.com' });

    await workspace.openCollection(join(dir, 'b.yml'));
    expect(workspace.selectedIndex).toBeNull();
    expect(workspace.environmentName).toBeNull();
    expect(workspace.envVariables).toEqual({});
  });

  it('leaves the store as it was when a collection cannot be read', async () => {
    freshFolder({ 'pets.yaml': PETS, 'broken.yaml': 'formatVersion: [\n' });
    await workspace.openWorkspace(dir);
    await workspace.openCollection(join(dir, 'pets.yaml'));
    await expect(workspace.openCollection(join(dir, 'broken.yaml'))).rejects.toThrow(/^invalid collection /);
    expect(workspace.collectionPath).toBe(join(dir, 'pets.yaml'));
    expect(workspace.collection?.name).toBe('Pets');
  });

  it('refuses to save without a folder and touches nothing', async () => {
    await expect(workspace.saveRequest({ name: 'x', method: 'GET', url: '/x' })).rejects.toThrow(
      'Open a folder first.',
    );
    expect(workspace.collection).toBeNull();
  });

  it('creates requests.yaml when the folder has none, and lists it afterwards', async () => {
    freshFolder({ 'pets.yaml': PETS });
    await workspace.openWorkspace(dir);
    const place = await workspace.saveRequest({
      name: 'Ping',
      method: 'GET',
      url: 'https://example.com/ping',
      headers: {},
    });
    expect(place).toEqual({ status: 'saved', collectionPath: join(dir, 'requests.yaml'), index: 0 });
    const doc = read(place.collectionPath);
    expect(doc).toEqual({
      formatVersion: 1,
      name: 'requests',
      requests: [{ name: 'Ping', protocol: 'http', method: 'GET', url: 'https://example.com/ping' }],
    });
    expect(workspace.collections.map((c) => c.path)).toContain(place.collectionPath);
    expect(workspace.dirty).toBe(false);
  });

  it('keeps the requests of an existing requests.yaml when saving with no collection open', async () => {
    freshFolder({ 'requests.yaml': EXISTING_DEFAULT });
    await workspace.openWorkspace(dir);
    const place = await workspace.saveRequest({ name: 'Added', method: 'POST', url: 'https://example.com/three' });
    expect(place).toMatchObject({ status: 'saved', index: 2 });
    expect(read(place.collectionPath).requests?.map((r) => r.name)).toEqual(['Keep me', 'Keep me too', 'Added']);
  });

  it('never overwrites a requests.yaml it cannot read', async () => {
    const broken = 'this: is not\n  a collection: [\n';
    freshFolder({ 'requests.yaml': broken });
    await workspace.openWorkspace(dir);
    await expect(workspace.saveRequest({ name: 'x', method: 'GET', url: '/x' })).rejects.toThrow(
      / exists but could not be read, so it was left untouched: invalid collection /,
    );
    expect(readFileSync(join(dir, 'requests.yaml'), 'utf8')).toBe(broken);
    expect(workspace.collection).toBeNull();
  });

  // The words of the path or of the system's message never decide; the kind the core reports does.
  it.each([
    ['one Latin-1 byte', Buffer.from('formatVersion: 1\nname: caf\xe9\n', 'latin1'), 'parse'],
    ['a document that does not parse', Buffer.from('formatVersion: 1\nrequests: [\n'), 'parse'],
  ])('in a folder named "not found", refuses a requests.yaml with %s', async (_n, content, kind) => {
    dir = mkdtempSync(join(root, 'not found '));
    const path = join(dir, 'requests.yaml');
    writeFileSync(path, content);
    await workspace.openWorkspace(dir);
    const failed = await workspace.saveRequest({ name: 'x', method: 'GET', url: '/x' }).catch((e: unknown) => e);
    expect(failed).toMatchObject({ kind, message: expect.stringMatching(`^${path} exists but could not be read`) });
    expect(readFileSync(path)).toEqual(content);
  });

  it('creates requests.yaml in a folder named "not found" when it is missing', async () => {
    dir = mkdtempSync(join(root, 'not found '));
    await workspace.openWorkspace(dir);
    const place = await workspace.saveRequest({ name: 'x', method: 'GET', url: '/x' });
    expect(read(place.collectionPath).requests?.map((r) => r.name)).toEqual(['x']);
  });

  // A tab read "Create pet" (index 1) of pets.yaml and changed its URL; then the file changed from outside, or
  // another file was opened in the sidebar, before the tab saved.
  const CREATE = { name: 'Create pet', method: 'POST' as const, url: '{{baseUrl}}/pets' };
  const OTHER = 'formatVersion: 1\nname: Other\nrequests:\n  - name: Elsewhere\n    method: GET\n    url: /e\n';
  it.each([
    ['nothing changed', PETS, 'pets.yaml', 'saved', ['List pets', 'Create pet /v2']],
    [
      'a request inserted at the top from outside',
      PETS.replace('requests:\n', 'requests:\n  - name: Inserted\n    method: GET\n    url: /i\n'),
      'pets.yaml',
      'saved',
      ['Inserted /i', 'List pets', 'Create pet /v2'],
    ],
    [
      'its request deleted from outside',
      PETS.replace(/ {2}- name: Create pet\n.*\n.*\n/, ''),
      'pets.yaml',
      'missing',
      ['List pets'],
    ],
    [
      'its request renamed from outside',
      PETS.replace('Create pet', 'Add pet'),
      'pets.yaml',
      'missing',
      ['List pets', 'Add pet {{baseUrl}}/pets'],
    ],
    [
      'its request changed from outside',
      PETS.replace('method: POST', 'method: PUT'),
      'pets.yaml',
      'changed',
      ['List pets', 'Create pet {{baseUrl}}/pets'],
    ],
    ['another file open in the sidebar', PETS, 'other.yaml', 'saved', ['List pets', 'Create pet /v2']],
  ])('saves into its own file as it is now: %s', async (_n, onDisk, open, status, after) => {
    freshFolder({ 'pets.yaml': PETS, 'other.yaml': OTHER });
    const path = join(dir, 'pets.yaml');
    await workspace.openWorkspace(dir);
    await workspace.openCollection(join(dir, open));
    writeFileSync(path, onDisk);
    const source = { collectionPath: path, name: 'Create pet', index: 1, seen: CREATE };
    const result = await workspace.saveRequest({ ...CREATE, url: '/v2' }, source);
    expect(result.status).toBe(status);
    expect(result.collectionPath).toBe(path);
    const shown = (r: { name: string; url: string }) => (r.name === 'List pets' ? r.name : `${r.name} ${r.url}`);
    expect(read(path).requests?.map(shown)).toEqual(after);
    if (status !== 'saved') expect(readFileSync(path, 'utf8')).toBe(onDisk);
    if (result.status === 'changed') expect(result.theirs).toMatchObject({ name: 'Create pet', method: 'PUT' });
    expect(readFileSync(join(dir, 'other.yaml'), 'utf8')).toBe(OTHER);
    // After a save, the collection on show is the file as it is now.
    if (status === 'saved')
      expect(workspace.collection?.requests?.map(shown)).toEqual(read(join(dir, open)).requests?.map(shown));
  });

  it('propagates a failed write, keeping dirty as it was', async () => {
    freshFolder({ 'pets.yaml': PETS });
    await workspace.openWorkspace(dir);
    await workspace.openCollection(join(dir, 'pets.yaml'));
    workspace.touch();
    chmodSync(dir, 0o500);
    try {
      const denied = process.getuid?.() === 0 ? undefined : /^cannot write /;
      if (denied) {
        await expect(workspace.save()).rejects.toThrow(denied);
        expect(workspace.dirty).toBe(true);
      }
    } finally {
      chmodSync(dir, 0o700);
    }
    workspace.collectionPath = join(dir, 'missing-folder', 'pets.yaml');
    await expect(workspace.save()).rejects.toThrow(/^cannot write /);
    expect(workspace.dirty).toBe(true);
  });

  it('switches the folder even when listing it fails, without replacing the list', async () => {
    freshFolder({ 'pets.yaml': PETS });
    await workspace.openWorkspace(dir);
    await workspace.openCollection(join(dir, 'pets.yaml'));
    const missing = join(dir, 'nope');
    await expect(workspace.openWorkspace(missing)).rejects.toThrow(`cannot read ${missing}: `);
    expect(workspace.dir).toBe(missing);
    expect(workspace.collection).toBeNull();
    expect(workspace.collections.map((c) => c.name)).toEqual(['Pets']);
  });
});
