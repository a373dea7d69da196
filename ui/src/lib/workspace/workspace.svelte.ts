import { OPEN_FOLDER_EVENT, takeFolder } from '../bridge/app';
import type { FolderChangeEvent } from '../bridge/contract';
import { FOLDER_CHANGE_EVENT, listen, watchFolder } from '../bridge/events';
import { lazySettingsFile } from '../bridge/store';
import {
  listCollections,
  readCollection,
  saveCollectionRequest,
  writeCollection,
  type SavePlacement,
} from '../core/commands';
import type { Collection, CollectionEntry, Environment, Request } from '../core/types';
import type { RequestSource } from '../tabs/tabModel';
import { lookupSecrets, removeSecret, storeSecret, type SecretPlace } from '../bridge/secrets';
import { readCollectionApart } from './collectionReader';
import {
  defaultCollectionPath,
  fileName,
  isMissingFile,
  newDefaultCollection,
  unreadableDocumentError,
} from './placement';
import { missingSecretsText } from './secrets';

const WORKSPACE_KEY = 'workspaceDir';

/** Where a saved request went, or why it was not written: its entry changed on disk, or is gone. */
export type SaveResult =
  | { status: 'saved'; collectionPath: string; index: number }
  | { status: 'changed'; collectionPath: string; index: number; theirs: Request }
  | { status: 'missing'; collectionPath: string };

class Workspace {
  dir = $state<string | null>(null);
  collections = $state<CollectionEntry[]>([]);
  collection = $state<Collection | null>(null);
  collectionPath = $state<string | null>(null);
  selectedIndex = $state<number | null>(null);
  selectedPipeline = $state<string | null>(null);
  selectedSpec = $state<string | null>(null);
  environmentName = $state<string | null>(null);
  dirty = $state(false);

  private settingsFile = lazySettingsFile();
  private listening: Promise<unknown> | null = null;
  private followTimer: ReturnType<typeof setTimeout> | undefined;
  private changedFiles = new Set<string>();

  selectedRequest = $derived.by((): Request | undefined =>
    this.selectedIndex === null ? undefined : this.collection?.requests?.[this.selectedIndex],
  );

  currentEnv = $derived.by((): Environment | undefined =>
    this.collection?.environments?.find((e) => e.name === this.environmentName),
  );

  envVariables = $derived.by((): Record<string, string> => this.currentEnv?.variables ?? {});

  /** Names of the environment's variables whose values live in the secret store. */
  secretNames = $derived.by((): string[] => this.currentEnv?.secrets ?? []);

  /** Where the current environment's secrets are kept, or null without a collection file and an environment. */
  secretPlace(): SecretPlace | null {
    if (this.dir === null || this.collectionPath === null || this.environmentName === null) return null;
    return { workspace: this.dir, collection: fileName(this.collectionPath), environment: this.environmentName };
  }

  /** The values of the current environment's secrets; fails naming each one the store has no value for. */
  async secretValues(): Promise<Record<string, string>> {
    const names = this.secretNames;
    const place = this.secretPlace();
    if (names.length === 0 || place === null) return {};
    const found = await lookupSecrets(place, names);
    const missing = names.filter((n) => !Object.hasOwn(found, n));
    if (missing.length > 0) throw new Error(missingSecretsText(place.environment, missing));
    return found;
  }

  /** One secret's value from the store, or null when it holds none. */
  async revealSecret(name: string): Promise<string | null> {
    const place = this.secretPlace();
    if (place === null) return null;
    return (await lookupSecrets(place, [name]))[name] ?? null;
  }

  /**
   * Keeps `set` (name → value) in the secret store and forgets `drop`, then writes the environment's list of names.
   * A name that was a plain variable becomes a secret and its value leaves the file. The store is written first,
   * so a store that is locked or absent changes no file.
   */
  async applySecrets(set: Record<string, string>, drop: readonly string[]): Promise<void> {
    const place = this.secretPlace();
    const env = this.currentEnv;
    if (place === null || env === undefined) throw new Error('Open a collection and choose an environment first.');
    for (const [name, value] of Object.entries(set)) await storeSecret(place, name, value);
    for (const name of drop) await removeSecret(place, name);
    const names = (env.secrets ?? []).filter((n) => !drop.includes(n));
    for (const name of Object.keys(set)) if (!names.includes(name)) names.push(name);
    const variables = { ...(env.variables ?? {}) };
    for (const name of names) delete variables[name];
    const same =
      names.join('\0') === (env.secrets ?? []).join('\0') &&
      Object.keys(variables).length === Object.keys(env.variables ?? {}).length;
    if (same) return;
    env.secrets = names.length > 0 ? names : undefined;
    env.variables = variables;
    await this.save();
  }

  async restoreLastWorkspace(): Promise<void> {
    const file = await this.settingsFile();
    const dir = await file.get<unknown>(WORKSPACE_KEY);
    // A folder opened meanwhile (asked for by a start of the program) is the newer wish.
    if (typeof dir === 'string' && dir !== '' && this.dir === null) await this.openWorkspace(dir);
  }

  /**
   * Opens the folder given to the program (`corvane PATH`), else the last one; a folder given to a later start
   * opens when it comes. A given folder that cannot be opened goes to onError.
   */
  async openStartFolder(onError: (e: unknown) => void): Promise<void> {
    try {
      await listen(OPEN_FOLDER_EVENT, () => void this.openAskedFolder().catch(onError));
    } catch {
      // without the event, a later start's folder opens at the next start of the page
    }
    let asked: boolean;
    try {
      asked = await this.openAskedFolder();
    } catch (e) {
      onError(e);
      return;
    }
    // The last folder may be gone; the window then starts with none.
    if (!asked) await this.restoreLastWorkspace().catch(() => {});
  }

  private async openAskedFolder(): Promise<boolean> {
    const dir = await takeFolder();
    if (dir === null) return false;
    await this.openWorkspace(dir);
    return true;
  }

  async openWorkspace(dir: string): Promise<void> {
    this.dir = dir;
    this.collection = null;
    this.collectionPath = null;
    this.selectedIndex = null;
    this.dirty = false;
    void this.watch(dir);
    this.collections = await listCollections(dir);
    try {
      await (await this.settingsFile()).set(WORKSPACE_KEY, dir);
    } catch {
      // remembering the folder is a convenience; the folder is open either way
    }
  }

  // Files written from outside (an editor, `git pull`, another window) show in the sidebar as they land.
  private async watch(dir: string): Promise<void> {
    try {
      this.listening ??= listen<FolderChangeEvent>(FOLDER_CHANGE_EVENT, (e) => this.onFolderChange(e.payload));
      await this.listening;
      await watchFolder(dir);
    } catch {
      // without a watch, the sidebar shows the files as of the last refresh or save
    }
  }

  private onFolderChange(change: FolderChangeEvent): void {
    if (change.dir !== this.dir || !/\.ya?ml$/i.test(change.path)) return;
    // A save is a burst of events (temporary file, rename): read the folder once it is over.
    this.changedFiles.add(fileName(change.path));
    clearTimeout(this.followTimer);
    this.followTimer = setTimeout(() => void this.followDisk(), 100);
  }

  private async followDisk(): Promise<void> {
    const changed = this.changedFiles;
    this.changedFiles = new Set();
    try {
      await this.refresh();
      if (this.collectionPath !== null && changed.has(fileName(this.collectionPath))) await this.reloadCollection();
    } catch {
      // a file caught half way through an outside write is read again on its next change
    }
  }

  async refresh(): Promise<void> {
    if (this.dir === null) return;
    this.collections = await listCollections(this.dir);
  }

  async openCollection(path: string): Promise<void> {
    const doc = await readCollectionApart(path);
    this.collection = doc;
    this.collectionPath = path;
    this.selectedIndex = doc.requests && doc.requests.length > 0 ? 0 : null;
    this.selectedPipeline = null;
    this.selectedSpec = null;
    this.environmentName = doc.environments?.[0]?.name ?? null;
    this.dirty = false;
  }

  selectRequest(index: number): void {
    this.selectedIndex = index;
    this.selectedPipeline = null;
    this.selectedSpec = null;
  }

  selectPipeline(ref: string): void {
    this.selectedPipeline = ref;
    this.selectedIndex = null;
    this.selectedSpec = null;
  }

  selectSpec(ref: string): void {
    this.selectedSpec = ref;
    this.selectedIndex = null;
    this.selectedPipeline = null;
  }

  clearSelection(): void {
    this.selectedIndex = null;
    this.selectedPipeline = null;
    this.selectedSpec = null;
  }

  setEnvironment(name: string | null): void {
    this.environmentName = name;
  }

  async addRequest(request: Request): Promise<void> {
    if (!this.collection) return;
    this.collection.requests = [...(this.collection.requests ?? []), request];
    await this.save();
  }

  /**
   * Stores a request into the file it came from, merged into that file as it is on disk now; a new request goes to
   * the open collection, or the folder's default one.
   */
  async saveRequest(request: Request, source?: RequestSource, placement?: SavePlacement): Promise<SaveResult> {
    if (this.dir === null) throw new Error('Open a folder first.');
    let result: SaveResult;
    if (!source && !this.collectionPath) {
      result = await this.saveIntoDefault(request);
      this.collectionPath = result.collectionPath;
      await this.reloadCollection();
    } else {
      const path = source?.collectionPath ?? this.collectionPath!;
      const origin = source ? { name: source.name, index: source.index, seen: source.seen } : null;
      const outcome = await saveCollectionRequest(path, request, origin, placement);
      if (outcome.status === 'changed') {
        result = { status: 'changed', collectionPath: path, index: outcome.index!, theirs: outcome.theirs! };
      } else if (outcome.status === 'missing') {
        result = { status: 'missing', collectionPath: path };
      } else {
        result = { status: 'saved', collectionPath: path, index: outcome.index! };
      }
      if (result.status === 'saved' && path === this.collectionPath) await this.reloadCollection();
    }
    await this.refresh();
    return result;
  }

  /** Reads the open collection again as the file holds it now, keeping the selection by name. */
  async reloadCollection(): Promise<void> {
    const path = this.collectionPath;
    if (path === null) return;
    const doc = await readCollectionApart(path);
    if (path !== this.collectionPath) return;
    const selected = this.selectedRequest?.name;
    const index = selected === undefined ? -1 : (doc.requests ?? []).findIndex((r) => r.name === selected);
    this.collection = doc;
    if (this.selectedIndex !== null) this.selectedIndex = index >= 0 ? index : null;
    if (!doc.environments?.some((e) => e.name === this.environmentName)) {
      this.environmentName = doc.environments?.[0]?.name ?? null;
    }
    this.dirty = false;
  }

  touch(): void {
    this.dirty = true;
  }

  async save(): Promise<void> {
    if (!this.collection || !this.collectionPath) return;
    await writeCollection(this.collectionPath, $state.snapshot(this.collection) as Collection);
    this.dirty = false;
    await this.refresh();
  }

  // An existing "requests.yaml" keeps its requests; only a missing file is replaced by a fresh document, and a
  // file that is there but unreadable is never overwritten.
  private async saveIntoDefault(request: Request): Promise<SaveResult> {
    const path = defaultCollectionPath(this.dir!);
    try {
      await readCollection(path);
    } catch (e) {
      if (!isMissingFile(e)) throw unreadableDocumentError(path, e);
      const fresh: Collection = { ...newDefaultCollection(), requests: [request] };
      await writeCollection(path, fresh);
      return { status: 'saved', collectionPath: path, index: 0 };
    }
    const outcome = await saveCollectionRequest(path, request, null);
    return { status: 'saved', collectionPath: path, index: outcome.index! };
  }
}

export const workspace = new Workspace();
