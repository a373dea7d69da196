import { describe, expect, it } from 'vitest';
import { formatAge } from './age';

describe('formatAge', () => {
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
    // Counted in hours only, a day and an hour is 25h.
    expect(formatAge(now - 90_000_000, now, 'h')).toBe('25h');
  });
});
