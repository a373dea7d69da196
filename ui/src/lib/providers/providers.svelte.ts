import { errorText } from '../bridge/bridge';
import { lazyDatabase } from '../bridge/sql';
import { lazySettingsFile } from '../bridge/store';
import { cancelCall, resolveSpecText, resolveSpecTextOf, type SpecValidators, type TagDoc } from '../core/commands';
import type { JsonValue, ResolvedEndpoint } from '../core/types';
import { network } from '../network/network.svelte';
import { settings } from '../settings/settings.svelte';
import { tabs } from '../tabs/tabs.svelte';
import { specCacheDelete, specCacheLoad, specCacheStore } from './cache';
import { randomUuid } from '../core/uuid';
import { defaultProviderName } from './format';
import type { TickedEndpoint } from './specDocuments';
import {
  adoptDocument,
  dropRead,
  forgetDocument,
  holdDocument,
  holdsDocument,
  readSpecReplyOffThread,
  specSubsetOf,
} from './specReader';

export type ProviderStatus = 'idle' | 'loading' | 'online' | 'offline';

export interface ApiProvider {
  id: string;
  name: string;
  url: string;
  endpoints: ResolvedEndpoint[];
  tags: TagDoc[];
  /** Whether the description's document is at hand (where the replies are read, or in the cache): see specSubset. */
  hasDocument: boolean;
  status: ProviderStatus;
  lastFetched: number | null;
  error: string | null;
}

/** What the settings file keeps of a provider. */
export type StoredProvider = {
  id: string;
  name: string;
  url: string;
};

export const PROVIDERS_KEY = 'apiProviders';

/** The stored list as read back; entries that are not complete records are skipped. */
export function storedProviders(value: unknown): StoredProvider[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (e): e is StoredProvider =>
      typeof e === 'object' &&
      e !== null &&
      typeof e.id === 'string' &&
      typeof e.name === 'string' &&
      typeof e.url === 'string',
  );
}

// Each field redraws only what reads it: a refresh that changes nothing but the time touches the age shown in
// the status bar, not the endpoint lists. The description's records are held raw, never proxied: they can be
// megabytes, and they are replaced whole, never edited (edits of an endpoint's request live in its tab).
class ProviderRecord implements ApiProvider {
  readonly id: string;
  name = $state('');
  url = $state('');
  endpoints = $state.raw<ResolvedEndpoint[]>([]);
  tags = $state.raw<TagDoc[]>([]);
  hasDocument = $state(false);
  status = $state<ProviderStatus>('idle');
  lastFetched = $state<number | null>(null);
  error = $state<string | null>(null);

  constructor(entry: StoredProvider) {
    this.id = entry.id;
    this.name = entry.name;
    this.url = entry.url;
  }
}

interface Fetch {
  callId: string;
}

class Providers {
  providers = $state.raw<ApiProvider[]>([]);
  dialogOpen = $state(false);
  /** The provider whose rename or removal is being asked about, if any. */
  renaming = $state<string | null>(null);
  removing = $state<string | null>(null);

  private timers = new Map<string, ReturnType<typeof setInterval>>();
  // At most one fetch per provider: a tick while one is out is skipped, so an older answer can never land
  // after a newer one, and a server that never answers holds one call, not one per tick.
  private fetches = new Map<string, Fetch>();
  // What the shown description was fetched with, so that the core can answer "unchanged".
  private validators = new Map<string, SpecValidators>();
  // The last answer applied, as text: an answer that is the same text changes nothing and is not read again.
  private lastAnswer = new Map<string, string>();
  private settingsFile = lazySettingsFile();
  private database = lazyDatabase();

  get(id: string): ApiProvider | undefined {
    return this.providers.find((p) => p.id === id);
  }

  /** Whether a fetch of the provider is out. */
  fetching(id: string): boolean {
    return this.fetches.has(id);
  }

  /** Reads the stored list and starts fetching every provider; call once, after the preferences. */
  async init(): Promise<void> {
    settings.onPollingChange(() => this.restartPolling());
    try {
      const file = await this.settingsFile();
      for (const entry of storedProviders(await file.get<unknown>(PROVIDERS_KEY))) this.create(entry);
    } catch {
      // without the settings file the list starts empty
    }
  }

  async add(url: string, name?: string): Promise<string> {
    const address = url.trim();
    const given = name?.trim() ?? '';
    const id = randomUuid();
    this.create({ id, name: given !== '' ? given : defaultProviderName(address), url: address });
    await this.persist();
    return id;
  }

  /** Stops everything the provider runs, forgets it and its cached description, and closes its tabs. */
  async remove(id: string): Promise<void> {
    this.stopTimer(id);
    this.abort(id);
    this.validators.delete(id);
    this.lastAnswer.delete(id);
    forgetDocument(id);
    this.providers = this.providers.filter((p) => p.id !== id);
    tabs.closeProvider(id);
    try {
      await specCacheDelete(await this.database(), id);
    } catch {
      // a row left behind is never read: ids are not reused
    }
    await this.persist();
  }

  /** A blank name leaves the provider as it was. */
  async rename(id: string, name: string): Promise<void> {
    const p = this.get(id);
    const given = name.trim();
    if (!p || given === '' || given === p.name) return;
    p.name = given;
    tabs.retitle(`p:${id}`, given);
    await this.persist();
  }

  /**
   * The part of the provider's document that the ticked endpoints need, or null. A document the core put in a channel
   * never came with the reply: it is read from the cache, where it was stored by name, on the first request.
   */
  async specSubset(id: string, ticked: readonly TickedEndpoint[]): Promise<JsonValue | null> {
    const p = this.get(id);
    if (!p) return null;
    if (!(await holdsDocument(id))) {
      const cached = await specCacheLoad(await this.database(), id, p.url);
      if (!cached || this.get(id) !== p) return null;
      await holdDocument(id, cached.document);
    }
    return specSubsetOf(id, ticked);
  }

  openAddDialog(): void {
    this.dialogOpen = true;
  }

  restartPolling(): void {
    for (const p of this.providers) this.startTimer(p.id);
  }

  /**
   * Fetches and resolves the provider. A fetch already out is left to finish, unless `restart` is set (the
   * user asked): then it is cancelled and a new one starts.
   */
  async refresh(id: string, { restart = false }: { restart?: boolean } = {}): Promise<void> {
    const p = this.get(id);
    if (!p) return;
    if (this.fetches.has(id)) {
      if (!restart) return;
      this.abort(id);
    }
    const fetch: Fetch = { callId: randomUuid() };
    this.fetches.set(id, fetch);
    const current = () => this.fetches.get(id) === fetch && this.get(id) === p;
    try {
      if (p.endpoints.length === 0) p.status = 'loading';
      const url = p.url;
      try {
        const text = await resolveSpecText(url, {
          callId: fetch.callId,
          known: this.validators.get(id),
          network: network.optionsNow(),
        });
        if (!current()) return;
        const same = text === this.lastAnswer.get(id);
        const answer = same ? null : await readSpecReplyOffThread(text);
        if (!current()) {
          if (answer) dropRead(answer.read);
          return;
        }
        p.status = 'online';
        p.error = null;
        p.lastFetched = Date.now();
        if (!answer) return;
        this.validators.set(
          id,
          answer.unchanged ? { ...this.validators.get(id), ...answer.validators } : answer.validators,
        );
        // The document goes to the cache by name when the core put it in a channel: it never passes this thread.
        const stored = answer.documentChannel ? { channel: answer.documentChannel } : answer.documentText;
        if (answer.unchanged || !answer.spec || stored === null) {
          dropRead(answer.read);
          return;
        }
        this.lastAnswer.set(id, text);
        p.endpoints = answer.spec.endpoints;
        p.tags = answer.spec.tags;
        p.hasDocument = true;
        adoptDocument(answer.read, id);
        this.database()
          .then((db) => (this.get(id) === p ? specCacheStore(db, id, url, stored) : undefined))
          .catch(() => {});
      } catch (e) {
        if (!current()) return;
        p.status = 'offline';
        p.error = errorText(e);
        if (p.endpoints.length === 0) await this.cacheFallback(p, current);
      }
    } finally {
      if (this.fetches.get(id) === fetch) this.fetches.delete(id);
    }
  }

  // The cached text goes from the database to the core and from the core to the worker by channels: a large
  // description never passes this thread, neither as the row nor as the answer.
  private async cacheFallback(p: ApiProvider, current: () => boolean): Promise<void> {
    try {
      const cached = await specCacheLoad(await this.database(), p.id, p.url);
      if (!cached || !current()) return;
      const answer = await readSpecReplyOffThread(await resolveSpecTextOf(cached.document));
      // A fetch that completed while the cache was read has the newer word.
      if (!current() || p.status !== 'offline' || p.endpoints.length > 0 || !answer.spec) {
        dropRead(answer.read);
        return;
      }
      p.endpoints = answer.spec.endpoints;
      p.tags = answer.spec.tags;
      p.hasDocument = true;
      adoptDocument(answer.read, p.id);
      p.lastFetched = cached.fetchedAt;
    } catch {
      // no cache to show: the provider stays offline and empty
    }
  }

  private create(entry: StoredProvider): void {
    this.providers = [...this.providers, new ProviderRecord(entry)];
    void this.refresh(entry.id);
    this.startTimer(entry.id);
  }

  /** Forgets the provider's fetch and asks the core to end it; its answer, should one come, is dropped. */
  private abort(id: string): void {
    const fetch = this.fetches.get(id);
    if (!fetch) return;
    this.fetches.delete(id);
    cancelCall(fetch.callId).catch(() => {});
  }

  private startTimer(id: string): void {
    this.stopTimer(id);
    this.timers.set(
      id,
      setInterval(() => void this.refresh(id), settings.specPollMs),
    );
  }

  private stopTimer(id: string): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearInterval(timer);
    this.timers.delete(id);
  }

  private async persist(): Promise<void> {
    const list: StoredProvider[] = this.providers.map(({ id, name, url }) => ({ id, name, url }));
    try {
      await (await this.settingsFile()).set(PROVIDERS_KEY, list);
    } catch {
      // the list in memory stays authoritative for this run
    }
  }
}

export const providers = new Providers();
