import type { Assertion } from '../core/types';
import type { StepResult } from './pipelineRun';

export const ASSERT_SOURCES = ['status', 'header', 'body', 'duration'] as const;
export const ASSERT_TESTS = [
  'equals',
  'notEquals',
  'contains',
  'matches',
  'lessThan',
  'greaterThan',
  'exists',
] as const;
export type AssertSource = (typeof ASSERT_SOURCES)[number];
export type AssertTest = (typeof ASSERT_TESTS)[number];

/** An assertion as its table row edits it: one test, whose value is text (for exists, "true" or "false"). */
export interface AssertionRow {
  from: AssertSource;
  path: string;
  test: AssertTest;
  value: string;
}

export const TEST_LABELS: Record<AssertTest, string> = {
  equals: 'equals',
  notEquals: 'does not equal',
  contains: 'contains',
  matches: 'matches',
  lessThan: 'is less than',
  greaterThan: 'is greater than',
  exists: 'exists',
};

export function rowOf(a: Assertion): AssertionRow {
  const test = ASSERT_TESTS.find((t) => a[t] !== undefined) ?? 'equals';
  const value = a[test];
  return { from: a.from, path: a.path ?? '', test, value: value === undefined ? '' : String(value) };
}

/** The document's form: a path only where the source takes one, exists as a boolean. */
export function assertionOf(row: AssertionRow): Assertion {
  const out: Assertion = { from: row.from };
  if ((row.from === 'header' || row.from === 'body') && row.path.trim() !== '') out.path = row.path.trim();
  if (row.test === 'exists') out.exists = row.value !== 'false';
  else out[row.test] = row.value;
  return out;
}

/** Why a row cannot be saved as it is, or null. */
export function rowProblem(row: AssertionRow): string | null {
  if (row.from === 'header' && row.path.trim() === '') return 'Name the header.';
  if ((row.test === 'lessThan' || row.test === 'greaterThan') && row.value.trim() === '') return 'Give a number.';
  return null;
}

/** How many of the run's assertions held, of how many were checked. */
export function assertionTally(steps: readonly StepResult[]): { held: number; total: number } {
  let held = 0;
  let total = 0;
  for (const s of steps) {
    for (const a of s.assertions ?? []) {
      total += 1;
      if (a.passed) held += 1;
    }
  }
  return { held, total };
}
