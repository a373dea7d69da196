import type { ChannelRef } from '../bridge/contract';
import { channelOf } from '../bridge/bridge';
import type { Database } from '../bridge/sql';
import type { JsonValue } from '../core/types';

// One row per provider: the last document fetched for it, with the address it came from.

export const SPEC_CACHE_STORE = [
  'INSERT INTO spec_cache (provider_id, url, fetched_at, document)',
  'VALUES ($1, $2, $3, $4)',
  'ON CONFLICT(provider_id) DO UPDATE',
  'SET url = excluded.url, fetched_at = excluded.fetched_at, document = excluded.document',
].join('\n');

export const SPEC_CACHE_LOAD = 'SELECT fetched_at, document FROM spec_cache WHERE provider_id = $1 AND url = $2';

export const SPEC_CACHE_DELETE = 'DELETE FROM spec_cache WHERE provider_id = $1';

export interface CachedSpec {
  /** The document's text, or, when large, the reference of a channel carrying it, for resolve_spec_text. */
  document: string | ChannelRef;
  fetchedAt: number;
}

interface CacheRow {
  fetched_at: JsonValue;
  document: JsonValue;
}

/**
 * `document`: the document as compact JSON text, as the core wrote it, or the reference of the channel the core
 * put that text in (the service binds the text it names).
 */
export async function specCacheStore(
  db: Database,
  providerId: string,
  url: string,
  document: string | ChannelRef,
): Promise<void> {
  await db.execute(SPEC_CACHE_STORE, [providerId, url, Date.now(), document as JsonValue]);
}

/**
 * The cached document for this provider, unless it was fetched from another address. A large one stays on the
 * native side: it reaches this thread as a channel reference, never as text.
 */
export async function specCacheLoad(db: Database, providerId: string, url: string): Promise<CachedSpec | undefined> {
  const rows = await db.select<CacheRow>(SPEC_CACHE_LOAD, [providerId, url], { channelColumns: ['document'] });
  const row = rows[0];
  if (!row) return undefined;
  const channel = channelOf(row.document);
  if (channel) return { document: { channel }, fetchedAt: Number(row.fetched_at) };
  return typeof row.document === 'string' ? { document: row.document, fetchedAt: Number(row.fetched_at) } : undefined;
}

export async function specCacheDelete(db: Database, providerId: string): Promise<void> {
  await db.execute(SPEC_CACHE_DELETE, [providerId]);
}
