// The sidebar's endpoint list as fixed-height entries, so that only those on screen need to exist: a large
// description has tens of thousands of endpoints.
import type { EndpointGroup, EndpointItem } from '../core/endpoints';

export const GROUP_HEIGHT = 26;
export const ROW_HEIGHT = 24;

export type ListEntry = { kind: 'group'; name: string; top: number } | { kind: 'row'; item: EndpointItem; top: number };

export function entryHeight(entry: ListEntry): number {
  return entry.kind === 'group' ? GROUP_HEIGHT : ROW_HEIGHT;
}

export function layoutEndpointList(groups: readonly EndpointGroup[]): { entries: ListEntry[]; height: number } {
  const entries: ListEntry[] = [];
  let top = 0;
  for (const group of groups) {
    entries.push({ kind: 'group', name: group.name, top });
    top += GROUP_HEIGHT;
    for (const item of group.items) {
      entries.push({ kind: 'row', item, top });
      top += ROW_HEIGHT;
    }
  }
  return { entries, height: top };
}

/** The entries that overlap [from, to): indexes [start, end). */
export function visibleRange(entries: readonly ListEntry[], from: number, to: number): [number, number] {
  let lo = 0;
  let hi = entries.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (entries[mid].top + entryHeight(entries[mid]) <= from) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  while (end < entries.length && entries[end].top < to) end++;
  return [lo, end];
}
