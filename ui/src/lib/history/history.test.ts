import { describe, expect, it } from 'vitest';
import { bodySnippet, SNIPPET_LENGTH } from './history';

describe('run history', () => {
  it('keeps the first 2000 code units of a body, never half a surrogate pair', () => {
    const cases: [string, string][] = [
      ['', ''],
      ['short', 'short'],
      ['x'.repeat(5000), 'x'.repeat(2000)],
      ['x'.repeat(2000), 'x'.repeat(2000)],
      // The pair would straddle the cut: it goes whole.
      ['x'.repeat(1999) + '😀' + 'y', 'x'.repeat(1999)],
      // The pair ends exactly at the cut: it stays.
      ['x'.repeat(1998) + '😀' + 'y', 'x'.repeat(1998) + '😀'],
    ];
    for (const [body, expected] of cases) {
      const snippet = bodySnippet(body);
      expect(snippet).toBe(expected);
      expect(snippet.length).toBeLessThanOrEqual(SNIPPET_LENGTH);
      // No lone surrogate: the text survives a UTF-8 round trip.
      expect(new TextDecoder().decode(new TextEncoder().encode(snippet))).toBe(snippet);
    }
  });
});
