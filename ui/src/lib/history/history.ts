import { lazyDatabase } from '../bridge/sql';
import type { BodySource, SendResponse } from '../core/types';
import { maskValues } from './mask';
import { ftsQuery, SEARCH_LIMIT, SEARCH_SQL } from './search';

/** One row of `run_history` as the interface reads it. */
export interface HistoryRun {
  id: number;
  ts: number;
  name: string;
  method: string;
  url: string;
  status: number;
  duration_ms: number;
  body_snippet: string;
}

export const SNIPPET_LENGTH = 2000;
export const RECENT_RUNS = 50;

const RECORD = [
  'INSERT INTO run_history (ts, name, method, url, status, duration_ms, body_snippet)',
  'VALUES ($1, $2, $3, $4, $5, $6, $7)',
].join('\n');

const RECENT = [
  'SELECT id, ts, name, method, url, status, duration_ms, body_snippet',
  'FROM run_history ORDER BY ts DESC LIMIT $1',
].join('\n');

const db = lazyDatabase();

/**
 * The first 2000 UTF-16 code units of a body, with the given values masked. A cut through a surrogate pair drops
 * its first half: a lone surrogate is not text, and the database (like any JSON peer) would refuse the whole row.
 * Masking comes before the cut, over enough text that no value is cut in two and half kept.
 */
export function bodySnippet(body: BodySource, masked: readonly string[] = []): string {
  const longest = Math.max(0, ...masked.map((v) => v.length));
  const head = maskValues(body.slice(0, SNIPPET_LENGTH + longest), masked).slice(0, SNIPPET_LENGTH);
  const last = head.charCodeAt(SNIPPET_LENGTH - 1);
  return last >= 0xd800 && last <= 0xdbff ? head.slice(0, -1) : head;
}

/**
 * Records one successful send. `masked` are values never to be kept (secrets, credentials the request sent): they
 * are masked in every text of the row.
 */
export async function recordRun(
  name: string,
  method: string,
  url: string,
  response: Pick<SendResponse, 'status' | 'duration_ms'> & { body: BodySource },
  masked: readonly string[] = [],
): Promise<void> {
  const row = [name, method, url].map((t) => maskValues(t, masked));
  await (
    await db()
  ).execute(RECORD, [Date.now(), ...row, response.status, response.duration_ms, bodySnippet(response.body, masked)]);
}

/** The most recent runs, newest first. */
export async function recentRuns(limit: number = RECENT_RUNS): Promise<HistoryRun[]> {
  return (await db()).select<HistoryRun>(RECENT, [limit]);
}

/** The newest runs of the whole history that match every word of a search text (none without a word). */
export async function searchRuns(text: string, limit: number = SEARCH_LIMIT): Promise<HistoryRun[]> {
  const match = ftsQuery(text);
  if (match === null) return [];
  return (await db()).select<HistoryRun>(SEARCH_SQL, [match, limit]);
}
