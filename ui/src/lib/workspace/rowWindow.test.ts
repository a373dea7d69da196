import { describe, expect, it } from 'vitest';
import { OVERSCAN, rowWindow } from './rowWindow';

describe('rowWindow', () => {
  it.each([
    ['the top of many rows', 10000, 0, 280, { start: 0, end: 10 + OVERSCAN }],
    ['the middle', 10000, 2800, 280, { start: 100 - OVERSCAN, end: 110 + OVERSCAN }],
    ['a part row at either edge', 10000, 2814, 280, { start: 100 - OVERSCAN, end: 111 + OVERSCAN }],
    ['the end', 10000, 279720, 280, { start: 9990 - OVERSCAN, end: 10000 }],
    ['past the end (the list shrank)', 5, 5000, 280, { start: 5, end: 5 }],
    ['rows starting below the top of the view', 10000, -140, 280, { start: 0, end: 5 + OVERSCAN }],
    ['fewer rows than fit', 3, 0, 280, { start: 0, end: 3 }],
    ['no rows', 0, 0, 280, { start: 0, end: 0 }],
  ])('%s', (_, count, top, height, want) => {
    expect(rowWindow(count, 28, top, height)).toEqual(want);
  });
});
