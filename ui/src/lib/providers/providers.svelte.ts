import { errorText } from '../bridge/bridge';
import { lazyDatabase } from '../bridge/sql';
import { lazySettingsFile } from '../bridge/store';
import { resolveSpec, resolveSpecDocument, type TagDoc } from '../core/commands';
import type { ResolvedEndpoint } from '../core/types';
import { settings } from '../settings/settings.svelte';
import { specCacheDelete, specCacheLoad, specCacheStore } from './cache';
import { defaultProviderName, randomUuid } from './format';

export type ProviderStatus = 'idle' | 'loading' | 'online' | 'offline';

export interface ApiProvider {
  id: string;
  name: string;
  url: string;
  endpoints: ResolvedEndpoint[];
  tags: TagDoc[];
  document: unknown;
  status: ProviderStatus;
  lastFetched: number | null;
  error: string | null;
}

/** What the settings file keeps of a provider. */
export interface StoredProvider {
  id: string;
  name: string;
  url: string;
}

export const PROVIDERS_KEY = 'apiProviders';

/** The stored list as read back; entries that are not complete records are skipped. */
export function storedProviders(value: unknown): StoredProvider[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (e): e is StoredProvider =>
      typeof e === 'object' && e !== null && typeof e.id === 'string' && typeof e.name === 'string' && typeof e.url === 'string',
  );
}

class Providers {
  // Records are replaced, never edited in place: a resolved description can be megabytes of JSON, and deep
  // reactivity over it would cost far more than swapping one record.
  providers = $state.raw<ApiProvider[]>([]);
  dialogOpen = $state(false);

  private timers = new Map<string, ReturnType<typeof setInterval>>();
  private settingsFile = lazySettingsFile();
  private database = lazyDatabase();

  get(id: string): ApiProvider | undefined {
    return this.providers.find((p) => p.id === id);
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

  async remove(id: string): Promise<void> {
    this.stopTimer(id);
    this.providers = this.providers.filter((p) => p.id !== id);
    try {
      await specCacheDelete(await this.database(), id);
    } catch {
      // a row left behind is never read: ids are not reused
    }
    await this.persist();
  }

  openAddDialog(): void {
    this.dialogOpen = true;
  }

  restartPolling(): void {
    for (const p of this.providers) this.startTimer(p.id);
  }

  async refresh(id: string): Promise<void> {
    const p = this.get(id);
    if (!p) return;
    if (p.endpoints.length === 0) this.update(id, { status: 'loading' });
    const url = p.url;
    try {
      const { spec, document } = await resolveSpec(url);
      if (!this.get(id)) return;
      this.update(id, {
        endpoints: spec.endpoints,
        tags: spec.tags,
        document,
        status: 'online',
        lastFetched: Date.now(),
        error: null,
      });
      this.database()
        .then((db) => specCacheStore(db, id, url, document))
        .catch(() => {});
    } catch (e) {
      const now = this.update(id, { status: 'offline', error: errorText(e) });
      if (now && now.endpoints.length === 0) await this.cacheFallback(id);
    }
  }

  private async cacheFallback(id: string): Promise<void> {
    try {
      const p = this.get(id);
      if (!p) return;
      const cached = await specCacheLoad(await this.database(), id, p.url);
      if (!cached) return;
      const spec = await resolveSpecDocument(cached.document);
      const now = this.get(id);
      // A fetch that completed while the cache was read has the newer word.
      if (!now || now.status !== 'offline' || now.endpoints.length > 0) return;
      this.update(id, { endpoints: spec.endpoints, tags: spec.tags, document: cached.document, lastFetched: cached.fetchedAt });
    } catch {
      // no cache to show: the provider stays offline and empty
    }
  }

  private create(entry: StoredProvider): void {
    const record: ApiProvider = {
      ...entry,
      endpoints: [],
      tags: [],
      document: null,
      status: 'idle',
      lastFetched: null,
      error: null,
    };
    this.providers = [...this.providers, record];
    void this.refresh(entry.id);
    this.startTimer(entry.id);
  }

  private update(id: string, patch: Partial<ApiProvider>): ApiProvider | undefined {
    let updated: ApiProvider | undefined;
    this.providers = this.providers.map((p) => (p.id === id ? (updated = { ...p, ...patch }) : p));
    return updated;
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
