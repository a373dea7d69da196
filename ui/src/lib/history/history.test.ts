import { describe, expect, it } from 'vitest';
import { bodySnippet, formatAge, SNIPPET_LENGTH } from './history';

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

  it('reads ages in whole units without "ago"', () => {
    const now = 10_000_000_000;
    const cases: [number, string][] = [
      [0, '0s'],
      [59_999, '59s'],
      [60_000, '1m'],
      [90_000, '1m'],
      [3_599_999, '59m'],
      [3_600_000, '1h'],
      [86_399_999, '23h'],
      [2 * 86_400_000, '2d'],
      [-5_000, '0s'],
    ];
    for (const [age, text] of cases) expect(formatAge(now - age, now)).toBe(text);
  });
});
