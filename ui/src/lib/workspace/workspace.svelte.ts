import { lazySettingsFile } from '../bridge/store';
import { listCollections, readCollection, writeCollection } from '../core/commands';
import type { Collection, CollectionEntry, Environment, Request } from '../core/types';
import type { RequestSource } from '../tabs/tabModel';
import { readCollectionApart } from './collectionReader';
import {
  defaultCollectionPath,
  isMissingFile,
  newDefaultCollection,
  placeRequest,
  unreadableDocumentError,
} from './placement';

const WORKSPACE_KEY = 'workspaceDir';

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

  selectedRequest = $derived.by((): Request | undefined =>
    this.selectedIndex === null ? undefined : this.collection?.requests?.[this.selectedIndex],
  );

  currentEnv = $derived.by((): Environment | undefined =>
    this.collection?.environments?.find((e) => e.name === this.environmentName),
  );

  envVariables = $derived.by((): Record<string, string> => this.currentEnv?.variables ?? {});

  async restoreLastWorkspace(): Promise<void> {
    const file = await this.settingsFile();
    const dir = await file.get<unknown>(WORKSPACE_KEY);
    if (typeof dir === 'string' && dir !== '') await this.openWorkspace(dir);
  }

  async openWorkspace(dir: string): Promise<void> {
    this.dir = dir;
    this.collection = null;
    this.collectionPath = null;
    this.selectedIndex = null;
    this.dirty = false;
    this.collections = await listCollections(dir);
    try {
      await (await this.settingsFile()).set(WORKSPACE_KEY, dir);
    } catch {
      // remembering the folder is a convenience; the folder is open either way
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

  /** Stores a request in the open collection (or the folder's default one) and says where it went. */
  async saveRequest(request: Request, source?: RequestSource): Promise<RequestSource> {
    if (this.dir === null) throw new Error('Open a folder first.');
    if (!this.collection || !this.collectionPath) {
      const path = defaultCollectionPath(this.dir);
      this.collection = await this.loadDefaultCollection(path);
      this.collectionPath = path;
    }
    const path = this.collectionPath;
    const placed = placeRequest(this.collection.requests, request, source, path);
    this.collection.requests = placed.requests;
    await this.save();
    return { collectionPath: path, index: placed.index };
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
  private async loadDefaultCollection(path: string): Promise<Collection> {
    try {
      return await readCollection(path);
    } catch (e) {
      if (isMissingFile(e)) return newDefaultCollection();
      throw unreadableDocumentError(path, e);
    }
  }
}

export const workspace = new Workspace();
