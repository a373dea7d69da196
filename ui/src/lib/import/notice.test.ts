import { describe, expect, it } from 'vitest';
import { noticeLines, shownPlaces, summary } from './notice';

describe('notice', () => {
  it.each([
    [
      { kind: 'import', format: 'har', path: '/w/a.yaml', requests: 1, environments: 0 },
      '1 request and 0 environments from a HAR file, written to a.yaml.',
    ],
    [
      { kind: 'export', path: '/t/x.json', requests: 3, environments: 1 },
      '3 requests and 1 environment written to x.json as a Postman collection.',
    ],
  ] as const)('summary %#', (report, text) => {
    expect(summary(report)).toBe(text);
  });

  it('cuts a long list of places and says how many more', () => {
    const where = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];
    expect(
      noticeLines([
        { what: 'tests', where },
        { what: 'file body', where: ['x'] },
      ]),
    ).toEqual([
      { what: 'Tests', where: 'a, b, c, d, e, f and 2 more' },
      { what: 'File body', where: 'x' },
    ]);
  });

  it('keeps only the places it shows, and the same lines', () => {
    const many = { what: 'recorded responses', where: Array.from({ length: 10_000 }, (_, i) => `GET /items (${i})`) };
    const few = { what: 'file body', where: ['x'] };
    const short = shownPlaces([many, few]);
    expect(short.map((n) => [n.where.length, n.places])).toEqual([
      [6, 10_000],
      [1, 1],
    ]);
    expect(noticeLines(short)).toEqual(noticeLines([many, few]));
    expect(noticeLines(short)[0].where).toMatch(/\(5\) and 9994 more$/);
    // Shortening again changes nothing.
    expect(shownPlaces(short)).toEqual(short);
  });
});
