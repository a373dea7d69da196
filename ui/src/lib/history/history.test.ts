import { describe, expect, it } from 'vitest';
import { lineStarts, TextLines, toUnits } from '../run/bodyText';
import { bodySnippet, SNIPPET_LENGTH } from './history';
import { MASK } from './mask';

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
    // A large body is read from the text model, whose first part already holds the snippet.
    const model = (body: string) => {
      const lines = new TextLines();
      for (const at of [0, 1000]) {
        const piece = body.slice(at, at === 0 ? 1000 : undefined);
        lines.append(toUnits(piece), lineStarts(piece, at, at === 0));
      }
      return lines;
    };
    for (const [body, expected] of cases) {
      const snippet = bodySnippet(body);
      expect(snippet).toBe(expected);
      expect(bodySnippet(model(body))).toBe(expected);
      expect(snippet.length).toBeLessThanOrEqual(SNIPPET_LENGTH);
      // No lone surrogate: the text survives a UTF-8 round trip.
      expect(new TextDecoder().decode(new TextEncoder().encode(snippet))).toBe(snippet);
    }
  });

  it('masks the values it is given before cutting, so no part of one is kept', () => {
    const secret = 's3cr3t-value';
    const cases: [string, string][] = [
      [`echo ${secret} and ${secret}`, `echo ${MASK} and ${MASK}`],
      // The value straddles the cut: its start is not kept either.
      ['x'.repeat(1995) + secret, 'x'.repeat(1995) + MASK.slice(0, 5)],
    ];
    for (const [body, expected] of cases) {
      const snippet = bodySnippet(body, [secret]);
      expect(snippet).toBe(expected);
      expect(snippet).not.toContain(secret.slice(0, 3));
    }
  });
});
