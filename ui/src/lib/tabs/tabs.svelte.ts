import { deepCopy, type Pipeline, type Request } from '../core/types';
import {
  closeTab,
  cycleTarget,
  openTab,
  providerTabIds,
  requestTabFor,
  savedForm,
  type Mode,
  type RequestSource,
  type Tab,
  type TabDoc,
} from './tabModel';

class Tabs {
  tabs = $state<Tab[]>([]);
  activeId = $state<string | null>(null);
  // Counts new requests of this run; the first gets 1.
  private newCounter = 0;
  // Names the tabs of collection entries; an entry's position in its file is no identity.
  private entryCounter = 0;

  get active(): Tab | undefined {
    return this.tabs.find((t) => t.id === this.activeId);
  }

  get mode(): Mode {
    return this.active?.mode ?? 'docs';
  }

  openProvider(providerId: string, title: string): void {
    this.open({ kind: 'provider', providerId }, title);
  }

  openEndpoint(providerId: string, endpointId: string, title: string): void {
    this.open({ kind: 'endpoint', providerId, endpointId }, title);
  }

  newRequest(): void {
    this.newCounter += 1;
    const req: Request = { name: 'New request', method: 'GET', url: '', headers: {} };
    this.open({ kind: 'request', reqId: `n${this.newCounter}`, req }, 'New request');
  }

  /**
   * Opens entry `index` of the file whose entries are `requests` now, in the tab that already stands for it if
   * there is one. `request` must be the caller's own copy: the tab edits it freely until it is saved.
   */
  openCollectionRequest(collectionPath: string, requests: readonly Request[], index: number, request: Request): void {
    const source: RequestSource = { collectionPath, name: request.name, index, seen: deepCopy(request) };
    const existing = requestTabFor(this.tabs, collectionPath, requests, index)?.doc;
    const reqId = existing?.kind === 'request' ? existing.reqId : `c${++this.entryCounter}`;
    const doc: TabDoc = { kind: 'request', reqId, req: request, source, saved: savedForm(request) };
    this.open(doc, request.name || 'Request');
  }

  /** `pipeline` must be the caller's own copy. */
  openPipeline(collectionPath: string, pipeline: Pipeline): void {
    this.open({ kind: 'pipeline', collectionPath, name: pipeline.name, pipeline }, pipeline.name || 'Pipeline');
  }

  activate(id: string): void {
    if (this.tabs.some((t) => t.id === id)) this.activeId = id;
  }

  close(id: string): void {
    const next = closeTab({ tabs: this.tabs, activeId: this.activeId }, id);
    this.tabs = next.tabs;
    this.activeId = next.activeId;
  }

  /** Closes the provider's own tab and those of its endpoints. */
  closeProvider(providerId: string): void {
    for (const id of providerTabIds({ tabs: this.tabs, activeId: this.activeId }, providerId)) this.close(id);
  }

  retitle(id: string, title: string): void {
    const tab = this.tabs.find((t) => t.id === id);
    if (tab) tab.title = title;
  }

  /** Drops an endpoint tab's edits: it shows the provider's current request again. */
  resetEndpoint(id: string): void {
    const doc = this.tabs.find((t) => t.id === id)?.doc;
    if (doc?.kind === 'endpoint') delete doc.draft;
  }

  cycle(delta: number): void {
    if (this.tabs.length === 0) return;
    this.activeId = cycleTarget({ tabs: this.tabs, activeId: this.activeId }, delta);
  }

  setMode(mode: Mode): void {
    const tab = this.active;
    if (tab) tab.mode = mode;
  }

  private open(doc: TabDoc, title: string): void {
    const next = openTab({ tabs: this.tabs, activeId: this.activeId }, doc, title);
    this.tabs = next.tabs;
    this.activeId = next.activeId;
  }
}

export const tabs = new Tabs();
