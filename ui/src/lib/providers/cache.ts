import type { Handoff } from '../bridge/contract';
import type { Database } from '../bridge/sql';
import type { JsonValue } from '../core/types';

// One row per provider: the last document fetched for it, with the address it came from.

export const SPEC_CACHE_STORE = [
  'INSERT INTO spec_cache (provider_id, url, fetched_at, document)',
  'VALUES ($1, $2, $3, $4)',
  'ON CONFLICT(provider_id) DO UPDATE',
  'SET url = excluded.url, fetched_at = excluded.fetched_at, document = excluded.document',
].join('\n');

export const SPEC_CACHE_LOAD = 'SELECT url, fetched_at, document FROM spec_cache WHERE provider_id = $1';

export const SPEC_CACHE_DELETE = 'DELETE FROM spec_cache WHERE provider_id = $1';

export interface CachedSpec {
  document: JsonValue;
  documentText: string;
  fetchedAt: number;
}

interface CacheRow {
  url: JsonValue;
  fetched_at: JsonValue;
  document: JsonValue;
}

/**
 * `document`: the document as compact JSON text, as the core wrote it, or the handoff record of the copy the
 * core kept of that text (the service binds the text it names).
 */
export async function specCacheStore(
  db: Database,
  providerId: string,
  url: string,
  document: string | { handoff: Handoff },
): Promise<void> {
  await db.execute(SPEC_CACHE_STORE, [providerId, url, Date.now(), document as JsonValue]);
}

/** The cached document for this provider, unless it was fetched from another address or is not JSON. */
export async function specCacheLoad(db: Database, providerId: string, url: string): Promise<CachedSpec | undefined> {
  const rows = await db.select<CacheRow>(SPEC_CACHE_LOAD, [providerId]);
  const row = rows[0];
  if (!row || row.url !== url || typeof row.document !== 'string') return undefined;
  let document: JsonValue;
  try {
    document = JSON.parse(row.document);
  } catch {
    return undefined;
  }
  return { document, documentText: row.document, fetchedAt: Number(row.fetched_at) };
}

export async function specCacheDelete(db: Database, providerId: string): Promise<void> {
  await db.execute(SPEC_CACHE_DELETE, [providerId]);
}
