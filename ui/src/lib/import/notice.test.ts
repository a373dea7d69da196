import { describe, expect, it } from 'vitest';
import { noticeLines, summary } from './notice';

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
});
