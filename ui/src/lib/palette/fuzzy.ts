// Fuzzy subsequence score of a search against an item's text, as command menus rank: every typed character
// must appear in order; a character that continues the previous match or starts a word counts more than one
// found in the middle of a word. Case, white space and hyphens do not matter.

const CONTINUE = 1;
const WORD_START = 0.9;
const MID_WORD = 0.2;

const SEPARATOR = /[\s\-/._:?&=#@,;({[\]})"'+\\]/;

function isWordStart(text: string, k: number): boolean {
  if (k === 0) return true;
  const prev = text[k - 1];
  if (SEPARATOR.test(prev)) return true;
  // camelCase and digit-to-letter boundaries start words too
  const cur = text[k];
  return (prev !== prev.toUpperCase() && cur !== cur.toLowerCase()) || (/\d/.test(prev) && /\D/.test(cur));
}

/**
 * 0 when the search is not a subsequence of the text; otherwise a score in (0, 1], 1 for a prefix. Equal
 * scores keep the list's own order (the widget's sort is stable).
 */
export function fuzzyScore(text: string, search: string): number {
  const needle = search.toLowerCase().replace(/[\s-]+/g, '');
  if (needle === '') return 1;
  const hay = text.toLowerCase();
  const n = hay.length;
  const m = needle.length;
  if (m > n) return 0;

  const starts = new Array<boolean>(n);
  for (let k = 0; k < n; k++) starts[k] = isWordStart(text, k);

  // prev[k]: best score with needle[0..j-1] matched and needle[j-1] at position k.
  let prev = new Float64Array(n);
  for (let k = 0; k < n; k++)
    if (hay[k] === needle[0]) prev[k] = starts[k] ? (k === 0 ? CONTINUE : WORD_START) : MID_WORD;
  for (let j = 1; j < m; j++) {
    const cur = new Float64Array(n);
    let bestBefore = 0; // best prev[k'] for k' <= k - 2
    for (let k = 1; k < n; k++) {
      if (k >= 2) bestBefore = Math.max(bestBefore, prev[k - 2]);
      if (hay[k] !== needle[j]) continue;
      const jump = bestBefore * (starts[k] ? WORD_START : MID_WORD);
      cur[k] = Math.max(prev[k - 1] * CONTINUE, jump);
    }
    prev = cur;
  }
  let best = 0;
  for (let k = 0; k < n; k++) best = Math.max(best, prev[k]);
  return best;
}

/**
 * The list widget's filter: items carry a unique key as their value and their search text as the only
 * keyword, so that two runs of the same request can both be listed.
 */
export function paletteFilter(value: string, search: string, keywords?: string[]): number {
  return fuzzyScore(keywords && keywords.length > 0 ? keywords[0] : value, search);
}
