import { describe, expect, it } from 'vitest';
import type { Pipeline } from '../core/types';
import { extractionText, stepRows, type PipelineRunState, type RunStatus } from './pipelineRun';

const THREE: Pipeline = { name: 'p', steps: [{ request: 'a' }, { request: 'b' }, { request: 'c' }] };
const done = (name: string) => ({ requestName: name, status: 200, durationMs: 1, httpVersion: '1.1', extracted: {} });
const run = (status: RunStatus, completed: number): PipelineRunState => ({
  callId: 'c',
  status,
  steps: ['a', 'b', 'c'].slice(0, completed).map(done),
  error: status === 'failed' ? 'boom' : null,
  variables: null,
});

describe('stepRows', () => {
  it.each([
    ['no run yet', undefined, ['pending', 'pending', 'pending']],
    ['running on its first step', run('running', 0), ['running', 'pending', 'pending']],
    ['failed before any step ran (the file could not be read)', run('failed', 0), ['failed', 'skipped', 'skipped']],
    ['failed at the last step', run('failed', 2), ['done', 'done', 'failed']],
    ['cancelled while on the second step', run('cancelled', 1), ['done', 'cancelled', 'skipped']],
    // The file on disk had fewer steps than the tab lists.
    ['ended with fewer steps than listed', run('done', 2), ['done', 'done', 'skipped']],
  ])('%s', (_, r, expected) => {
    expect(stepRows(THREE, r).map((row) => row.state)).toEqual(expected);
  });

  it('lists a pipeline without steps as no rows', () => {
    expect(stepRows({ name: 'empty' }, undefined)).toEqual([]);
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
