// Full-text search of the whole run history: the user's words become an FTS5 query that means nothing but
// "every word, as the start of a word, in the method, name, URL or body snippet".

/** Shorter search text filters the recent runs instead of searching the whole history. */
export const MIN_FULL_TEXT = 3;
export const SEARCH_LIMIT = 50;
/** Words past this many are ignored: each one is one more index lookup. */
export const MAX_TERMS = 32;

/** Newest first: ids grow with every recorded run, and the index can walk them backwards and stop early. */
export const SEARCH_SQL = [
  'SELECT h.id, h.ts, h.name, h.method, h.url, h.status, h.duration_ms, h.body_snippet',
  'FROM run_history_fts JOIN run_history AS h ON h.id = run_history_fts.rowid',
  'WHERE run_history_fts MATCH $1',
  'ORDER BY run_history_fts.rowid DESC LIMIT $2',
].join('\n');

// What the index's tokenizer keeps of a word; a word without any of it would be an empty phrase.
const TOKEN_CHAR = /[\p{L}\p{N}]/u;

/**
 * The FTS5 query for a search text, or null when it holds no searchable word. Each white-space separated
 * word becomes one quoted phrase with a prefix mark, so quotes, operators (AND, OR, NOT, NEAR, "-", "*", "^",
 * "column:") and brackets are only ever text; the phrases must all match.
 */
export function ftsQuery(text: string): string | null {
  const terms = text
    .split(/\s+/u)
    .filter((word) => TOKEN_CHAR.test(word))
    .slice(0, MAX_TERMS)
    .map((word) => `"${word.replaceAll('"', '""')}"*`);
  return terms.length === 0 ? null : terms.join(' ');
}

/** Whether a search text goes to the full-text index rather than the recent runs' filter. */
export function searchesFullText(text: string): boolean {
  return [...text.trim()].length >= MIN_FULL_TEXT && ftsQuery(text) !== null;
}
