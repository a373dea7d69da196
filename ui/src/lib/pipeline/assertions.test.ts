import { describe, expect, it } from 'vitest';
import type { Assertion } from '../core/types';
import { assertionOf, assertionTally, rowOf, rowProblem, type AssertionRow } from './assertions';

describe('assertion rows', () => {
  it.each<[string, Assertion, AssertionRow]>([
    ['a status', { from: 'status', equals: '200' }, { from: 'status', path: '', test: 'equals', value: '200' }],
    [
      'a header',
      { from: 'header', path: 'Content-Type', contains: 'json' },
      { from: 'header', path: 'Content-Type', test: 'contains', value: 'json' },
    ],
    [
      'a body path with a placeholder',
      { from: 'body', path: 'user.id', notEquals: '{{old}}' },
      { from: 'body', path: 'user.id', test: 'notEquals', value: '{{old}}' },
    ],
    ['the whole body', { from: 'body', matches: '^ok$' }, { from: 'body', path: '', test: 'matches', value: '^ok$' }],
    [
      'a missing path',
      { from: 'body', path: 'error', exists: false },
      { from: 'body', path: 'error', test: 'exists', value: 'false' },
    ],
    [
      'a duration',
      { from: 'duration', lessThan: '500' },
      { from: 'duration', path: '', test: 'lessThan', value: '500' },
    ],
  ])('%s reads into a row and back unchanged', (_, assertion, row) => {
    expect(rowOf(assertion)).toEqual(row);
    expect(assertionOf(row)).toEqual(assertion);
  });

  it('drops a path that its source does not take and trims one that it does', () => {
    expect(assertionOf({ from: 'status', path: 'left over', test: 'equals', value: '201' })).toEqual({
      from: 'status',
      equals: '201',
    });
    expect(assertionOf({ from: 'header', path: ' ETag ', test: 'exists', value: 'true' })).toEqual({
      from: 'header',
      path: 'ETag',
      exists: true,
    });
  });

  it.each<[AssertionRow, string | null]>([
    [{ from: 'header', path: ' ', test: 'equals', value: 'x' }, 'Name the header.'],
    [{ from: 'duration', path: '', test: 'lessThan', value: '' }, 'Give a number.'],
    [{ from: 'body', path: '', test: 'equals', value: '' }, null],
  ])('%o: %s', (row, problem) => {
    expect(rowProblem(row)).toBe(problem);
  });

  it('counts the held assertions of a run', () => {
    const step = (passed: boolean[]) => ({
      requestName: 'r',
      status: 200,
      durationMs: 1,
      httpVersion: '1.1',
      bodyBytes: 0,
      bodyDropped: false,
      extracted: {},
      assertions: passed.map((p) => ({ source: 'status', test: 'equals', expected: '1', actual: '1', passed: p })),
    });
    expect(assertionTally([step([true, false]), { ...step([]), assertions: undefined }, step([true])])).toEqual({
      held: 2,
      total: 3,
    });
  });
});
