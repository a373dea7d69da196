import { describe, expect, it } from 'vitest';
import { resolvedEndpoint } from '../../test/endpoints';
import type { ResolvedEndpoint } from '../core/types';
import { groupEndpoints } from '../core/endpoints';
import { GROUP_HEIGHT, layoutEndpointList, ROW_HEIGHT, visibleRange } from './endpointList';

const endpoint = (tag: string, path: string): ResolvedEndpoint =>
  resolvedEndpoint({ name: path, method: 'GET', url: `{{baseUrl}}${path}` }, { tag });

describe('the sidebar endpoint list', () => {
  // Groups a (3 rows), b (1 row): a@0, rows 26, 50, 74, b@98, row 124; height 148.
  const { entries, height } = layoutEndpointList(
    groupEndpoints([endpoint('a', '/1'), endpoint('a', '/2'), endpoint('b', '/3'), endpoint('a', '/4')]),
  );
  const names = (range: [number, number]) =>
    entries.slice(...range).map((e) => (e.kind === 'group' ? e.name : e.item.req.url.slice('{{baseUrl}}'.length)));

  it('lays groups and rows out one after another', () => {
    expect(entries.map((e) => e.top)).toEqual([0, 26, 50, 74, 98, 124]);
    expect(height).toBe(2 * GROUP_HEIGHT + 4 * ROW_HEIGHT);
  });

  it('finds the entries that overlap a window, partly shown ones included', () => {
    const cases: [number, number, string[]][] = [
      [0, 26, ['a']],
      [0, 27, ['a', '/1']],
      [25, 51, ['a', '/1', '/2']],
      [50, 98, ['/2', '/4']],
      [97, 1000, ['/4', 'b', '/3']],
      [148, 200, []],
      [-500, 0, []],
      [-10, 1, ['a']],
    ];
    for (const [from, to, shown] of cases)
      expect([from, to, names(visibleRange(entries, from, to))]).toEqual([from, to, shown]);
  });
});
