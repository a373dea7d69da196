import { describe, expect, it } from 'vitest';
import type { Pipeline } from '../core/types';
import {
  extractionText,
  failedStep,
  finished,
  startRun,
  stepRow,
  visibleRange,
  withStep,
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

describe('withStep', () => {
  it('appends the steps of a long run in place, in order, and only its own', () => {
    const r = startRun('c');
    const steps = r.steps;
    let taken = 0;
    for (let index = 0; index < 10_000; index++) taken += +withStep(r, { callId: 'c', index, step: done(`s${index}`) });
    expect(taken).toBe(10_000);
    expect(withStep(r, { callId: 'c', index: 5, step: done('again') })).toBe(false);
    expect(withStep(r, { callId: 'other', index: 10_000, step: done('theirs') })).toBe(false);
    expect(withStep(r, { callId: 'c', index: 10_001, step: done('early') })).toBe(false);
    // The list is never copied: a copy per step makes a long run quadratic.
    expect(r.steps).toBe(steps);
    expect(r.steps).toHaveLength(10_000);
    expect(r.steps[9_999].requestName).toBe('s9999');
    expect(r.totalMs).toBe(10_000);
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
    expect(withStep(r, { callId: 'c', index: 0, step: checked })).toBe(true);
    expect(withStep(r, { callId: 'c', index: 1, step: done('b') })).toBe(true);
    expect(r.steps[0].assertions).toEqual(checked.assertions);
    expect(r.steps[1]).not.toHaveProperty('assertions');
    const end = finished(r, 'c', { steps: [{ ...checked, body: null }], variables: {} });
    expect(end.steps[0].assertions).toEqual(checked.assertions);
  });
});
