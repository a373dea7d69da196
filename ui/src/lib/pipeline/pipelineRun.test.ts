import { describe, expect, it } from 'vitest';
import type { Pipeline } from '../core/types';
import { assertionTally } from './assertions';
import {
  countText,
  extractionText,
  failedStep,
  finished,
  sameRow,
  startRun,
  stepRow,
  visibleRange,
  withSteps,
  type PipelineRunState,
  type RunStatus,
} from './pipelineRun';

const THREE: Pipeline = { name: 'p', steps: [{ request: 'a' }, { request: 'b' }, { request: 'c' }] };
const done = (name: string) => ({
  requestName: name,
  status: 200,
  durationMs: 1,
  httpVersion: '1.1',
  bodyBytes: 2,
  bodyDropped: false,
  extracted: {},
});
const run = (status: RunStatus, completed: number): PipelineRunState => ({
  callId: 'c',
  status,
  steps: ['a', 'b', 'c'].slice(0, completed).map(done),
  totalMs: completed,
  error: status === 'failed' ? 'boom' : null,
  variables: null,
  tally: { held: 0, total: 0 },
});
const states = (r: PipelineRunState | undefined) => [0, 1, 2].map((i) => stepRow(THREE, r, i).state);

describe('stepRow', () => {
  it.each([
    ['no run yet', undefined, ['pending', 'pending', 'pending'], -1],
    ['running on its first step', run('running', 0), ['running', 'pending', 'pending'], -1],
    ['failed before any step ran (the file could not be read)', run('failed', 0), ['failed', 'skipped', 'skipped'], 0],
    ['failed at the last step', run('failed', 2), ['done', 'done', 'failed'], 2],
    ['cancelled while on the second step', run('cancelled', 1), ['done', 'cancelled', 'skipped'], -1],
    // The file on disk had fewer steps than the tab lists.
    ['ended with fewer steps than listed', run('done', 2), ['done', 'done', 'skipped'], -1],
  ])('%s', (_, r, expected, failedAt) => {
    expect(states(r)).toEqual(expected);
    expect(failedStep(THREE, r)).toBe(failedAt);
  });
});

describe('withSteps', () => {
  it('appends the batches of a long run in place, in order, and only its own', () => {
    const r = startRun('c');
    const steps = r.steps;
    let taken = 0;
    for (let first = 0; first < 10_000; first += 100) {
      const batch = Array.from({ length: 100 }, (_, i) => done(`s${first + i}`));
      taken += +withSteps(r, { callId: 'c', first, steps: batch });
    }
    expect(taken).toBe(100);
    // The list is never copied: a copy per batch makes a long run quadratic.
    expect(r.steps).toBe(steps);
    expect(r.steps).toHaveLength(10_000);
    expect(r.steps[9_999].requestName).toBe('s9999');
    expect(r.totalMs).toBe(10_000);
  });

  it.each([
    // event (first, names), or the run's state -> the steps after it
    ['the next batch', 'running', 'c', 2, ['c', 'd'], ['a', 'b', 'c', 'd']],
    ['a batch that repeats taken steps adds only the new ones', 'running', 'c', 1, ['b', 'c'], ['a', 'b', 'c']],
    ['a batch of taken steps only', 'running', 'c', 0, ['a', 'b'], ['a', 'b']],
    ['a batch after a gap', 'running', 'c', 3, ['d'], ['a', 'b']],
    ['an empty batch', 'running', 'c', 2, [], ['a', 'b']],
    ["another call's batch", 'running', 'other', 2, ['c'], ['a', 'b']],
    ['a batch after the run was cancelled', 'cancelled', 'c', 2, ['c'], ['a', 'b']],
  ] as const)('%s', (_, status, callId, first, names, after) => {
    const r = run(status, 2);
    const taken = withSteps(r, { callId, first, steps: names.map(done) });
    expect(r.steps.map((s) => s.requestName)).toEqual(after);
    expect(taken).toBe(after.length > 2);
    expect(r.totalMs).toBe(after.length);
  });
});

describe('the assertion tally', () => {
  // A step with assertions that held (true) or failed (false).
  const checked = (name: string, held: boolean[]) => ({
    ...done(name),
    assertions: held.map((passed) => ({ source: 'status', test: 'equals', passed, expected: '200', actual: '200' })),
  });

  it('counts each step once as batches come, repeats and other calls included, and as the whole result', () => {
    const r = startRun('c');
    const a = checked('a', [true, false]);
    const b = checked('b', []);
    const c = checked('c', [true, true, false]);
    withSteps(r, { callId: 'c', first: 0, steps: [a, b] });
    withSteps(r, { callId: 'c', first: 1, steps: [b, c] });
    withSteps(r, { callId: 'other', first: 3, steps: [c] });
    expect(r.tally).toEqual({ held: 3, total: 5 });
    expect(r.tally).toEqual(assertionTally(r.steps));
    const announced = finished(r, 'c', { steps: [], stepCount: 3, keptFrom: 3, variables: {} });
    expect(announced.tally).toEqual({ held: 3, total: 5 });
    const whole = finished(startRun('c'), 'c', {
      steps: [a, c, c].map((s) => ({ ...s, body: null })),
      variables: {},
    });
    expect(whole.tally).toEqual({ held: 5, total: 8 });
  });
});

describe('sameRow', () => {
  it('keeps a row whose step and state did not change, and no other', () => {
    const withExtract: Pipeline = {
      name: 'p',
      steps: [{ request: 'a', extract: [{ var: 'v', from: 'status' }] }, { request: 'b' }],
    };
    const r = run('running', 1);
    const before = [0, 1].map((i) => stepRow(withExtract, r, i));
    // Nothing changed: both rows are the same as drawn.
    expect([0, 1].map((i) => sameRow(before[i], stepRow(withExtract, r, i)))).toEqual([true, true]);
    // Step b completes: only its row changes.
    withSteps(r, { callId: 'c', first: 1, steps: [done('b')] });
    expect([0, 1].map((i) => sameRow(before[i], stepRow(withExtract, r, i)))).toEqual([true, false]);
    // The run ends: the done rows stay, a body marked gone since is a change.
    const ended = finished(r, 'c', { steps: [], stepCount: 2, keptFrom: 1, variables: {} });
    const after = [0, 1].map((i) => stepRow(withExtract, r, i));
    expect([0, 1].map((i) => sameRow(after[i], stepRow(withExtract, ended, i)))).toEqual([false, true]);
  });
});

describe('countText', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [10_000, '10,000'],
    [1_234_567, '1,234,567'],
  ])('%d', (n, text) => expect(countText(n)).toBe(text));
});

describe('finished', () => {
  const result = (steps: string[], stepCount?: number, keptFrom?: number) => ({
    steps: steps.map((n) => ({ ...done(n), body: null, bodyDropped: n === 'x' })),
    stepCount,
    keptFrom,
    variables: { v: '1' },
  });
  it.each([
    // result -> status, the steps' names and whether their bodies went, error
    ['the whole result replaces the steps', result(['a', 'b', 'x']), 'done', ['a', 'b', 'x'], [0, 0, 1], null],
    ['a result without steps keeps those the events brought', result([], 2, 0), 'done', ['a', 'b'], [0, 0], null],
    ['the bodies before keptFrom went since', result([], 2, 1), 'done', ['a', 'b'], [1, 0], null],
    ['no body is kept any more', result([], 2, 2), 'done', ['a', 'b'], [1, 1], null],
    [
      'a result without steps that the events did not all bring fails',
      result([], 3, 0),
      'failed',
      ['a', 'b'],
      [0, 0],
      "the run's 3 steps did not all reach the window",
    ],
  ] as const)('%s', (_, res, status, names, dropped, error) => {
    const before = run('running', 2);
    const r = finished(before, 'c', res);
    expect(r.status).toBe(status);
    expect(r.steps.map((s) => s.requestName)).toEqual(names);
    expect(r.steps.map((s) => +s.bodyDropped)).toEqual(dropped);
    expect(r.error).toBe(error);
    if (status === 'done') expect(r.variables).toEqual({ v: '1' });
    // The steps the events brought are not changed in place: views holding them see no change under them.
    expect(before.steps.map((s) => s.bodyDropped)).toEqual([false, false]);
  });
});

describe('visibleRange', () => {
  it.each([
    // count, row height, scrollTop, height -> first, end (4 rows either side)
    [0, 60, 0, 600, 0, 0],
    [3, 60, 0, 600, 0, 3],
    [10_000, 60, 0, 600, 0, 14],
    [10_000, 60, 300_000, 600, 4996, 5014],
    [10_000, 60, 600_000, 600, 9996, 10_000],
    // A viewport not measured yet still shows the rows around the top.
    [10_000, 60, 0, 0, 0, 4],
  ])('%i rows of %i px at %i in %i px', (count, row, top, height, first, end) => {
    expect(visibleRange(count, row, top, height)).toEqual({ first, end });
  });
});

describe('extractionText', () => {
  it.each([
    [{ var: 'v', from: 'body', path: 'data.items.0.id' }, 'body data.items.0.id'],
    [{ var: 'v', from: 'header', path: 'Content-Type' }, 'header Content-Type'],
    [{ var: 'v', from: 'status', path: 'ignored' }, 'status'],
    [{ var: 'v', from: 'body' }, 'body'],
  ])('%j reads %s', (x, text) => {
    expect(extractionText(x)).toBe(text);
  });
});

describe('assertion results', () => {
  it('are kept from the step events and from the whole result, and a step without any has none', () => {
    const checked = {
      ...done('a'),
      assertions: [
        { source: 'status', test: 'equals', expected: '200', actual: '200', passed: true },
        { source: 'body id', test: 'exists', expected: 'true', actual: "path 'id' not found", passed: false },
      ],
    };
    const r = startRun('c');
    expect(withSteps(r, { callId: 'c', first: 0, steps: [checked, done('b')] })).toBe(true);
    expect(r.steps[0].assertions).toEqual(checked.assertions);
    expect(r.steps[1]).not.toHaveProperty('assertions');
    const end = finished(r, 'c', { steps: [{ ...checked, body: null }], variables: {} });
    expect(end.steps[0].assertions).toEqual(checked.assertions);
  });
});
