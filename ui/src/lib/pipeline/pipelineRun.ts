import type { PipelineRunResult, PipelineStepResult, PipelineStepsEvent } from '../core/commands';
import type { Assertion, Extraction, Pipeline } from '../core/types';
import { assertionTally } from './assertions';

/** A completed step as the pipeline view shows it: its body stays in the core, read when the step is opened. */
export type StepResult = Omit<PipelineStepResult, 'body'>;

export type RunStatus = 'running' | 'done' | 'failed' | 'cancelled';

/**
 * One run of a pipeline. `steps` is appended in place as the core announces them, so that a run of many steps never
 * copies its list per step; a change of status makes a new record, which shares the list.
 */
export interface PipelineRunState {
  callId: string;
  status: RunStatus;
  /** The completed steps, in step order. */
  steps: StepResult[];
  /** The sum of the completed steps' durations. */
  totalMs: number;
  error: string | null;
  /** The variables after the last step, once the run has ended well. */
  variables: Record<string, string> | null;
  /** Of the completed steps' assertions, how many held and how many were checked: kept as steps come, so that a
   * redraw need not count over every step. */
  tally: { held: number; total: number };
}

export function startRun(callId: string): PipelineRunState {
  return {
    callId,
    status: 'running',
    steps: [],
    totalMs: 0,
    error: null,
    variables: null,
    tally: { held: 0, total: 0 },
  };
}

function stepOf(s: StepResult): StepResult {
  return {
    requestName: s.requestName,
    status: s.status,
    durationMs: s.durationMs,
    httpVersion: s.httpVersion,
    bodyBytes: s.bodyBytes,
    bodyDropped: s.bodyDropped,
    extracted: { ...s.extracted },
    ...(s.assertions ? { assertions: s.assertions.map((a) => ({ ...a })) } : {}),
  };
}

/**
 * Adds the steps an event announces, in place, in one go; true when any was taken. Only steps that continue this
 * run's own call count: events of other calls, steps already taken, those after a gap, and everything after the run
 * has ended leave the run as it is.
 */
export function withSteps(run: PipelineRunState, e: PipelineStepsEvent): boolean {
  if (run.status !== 'running' || e.callId !== run.callId) return false;
  const from = run.steps.length - e.first;
  if (from < 0 || from >= e.steps.length) return false;
  const added = e.steps.slice(from).map(stepOf);
  const tally = assertionTally(added);
  for (const s of added) {
    run.steps.push(s);
    run.totalMs += s.durationMs;
  }
  run.tally = { held: run.tally.held + tally.held, total: run.tally.total + tally.total };
  return true;
}

/**
 * The core's whole result replaces what the events told; an answer to another call changes nothing. A result that
 * left its steps out (they all came as events) keeps the steps the events brought, marking the bodies that went since.
 */
export function finished(run: PipelineRunState, callId: string, result: PipelineRunResult): PipelineRunState {
  if (run.status !== 'running' || run.callId !== callId) return run;
  const variables = { ...result.variables };
  if (result.stepCount !== undefined && result.steps.length === 0) {
    if (run.steps.length !== result.stepCount)
      return { ...run, status: 'failed', error: `the run's ${result.stepCount} steps did not all reach the window` };
    // The bodies of the steps before keptFrom went after their events said they were kept.
    const keptFrom = Math.min(result.keptFrom ?? 0, run.steps.length);
    const steps = run.steps.slice();
    for (let i = 0; i < keptFrom; i++) if (!steps[i].bodyDropped) steps[i] = { ...steps[i], bodyDropped: true };
    return { ...run, status: 'done', steps, variables };
  }
  const steps = result.steps.map(stepOf);
  let totalMs = 0;
  for (const s of steps) totalMs += s.durationMs;
  return { ...run, status: 'done', steps, totalMs, variables, tally: assertionTally(steps) };
}

export function failed(run: PipelineRunState, callId: string, error: string): PipelineRunState {
  if (run.status !== 'running' || run.callId !== callId) return run;
  return { ...run, status: 'failed', error };
}

export function cancelled(run: PipelineRunState): PipelineRunState {
  return run.status === 'running' ? { ...run, status: 'cancelled' } : run;
}

export type RowState = 'pending' | 'running' | 'done' | 'failed' | 'cancelled' | 'skipped';

export interface StepRow {
  request: string;
  extract: Extraction[];
  assert: Assertion[];
  state: RowState;
  result?: StepResult;
}

/** The number of steps the pipeline lists. */
export function stepCount(pipeline: Pipeline): number {
  return pipeline.steps?.length ?? 0;
}

const NONE: never[] = [];

/** Step `i` of the pipeline, with where the run stands on it; it costs the same whatever the pipeline's length. */
export function stepRow(pipeline: Pipeline, run: PipelineRunState | undefined, i: number): StepRow {
  const step = pipeline.steps?.[i];
  const row: StepRow = {
    request: step?.request ?? '',
    extract: step?.extract ?? NONE,
    assert: step?.assert ?? NONE,
    state: 'pending',
  };
  if (!run) return row;
  const result = run.steps[i];
  if (result) return { ...row, state: 'done', result };
  // The step after the last completed one is the one the run is on, or the one it ended on.
  const current = i === run.steps.length;
  if (run.status === 'running') return { ...row, state: current ? 'running' : 'pending' };
  if (run.status === 'failed' || run.status === 'cancelled') return { ...row, state: current ? run.status : 'skipped' };
  return { ...row, state: 'skipped' };
}

/** Whether two rows show the same: a row that did not change keeps its record, and the list leaves it as drawn. */
export function sameRow(a: StepRow, b: StepRow): boolean {
  return (
    a.state === b.state &&
    a.result === b.result &&
    a.request === b.request &&
    a.extract === b.extract &&
    a.assert === b.assert
  );
}

const COUNT = new Intl.NumberFormat('en-US');

/** A count as the view writes it (10,000); one formatter for all, as making one per number is slow. */
export function countText(n: number): string {
  return COUNT.format(n);
}

/** The step a failed run ended on, or -1. */
export function failedStep(pipeline: Pipeline, run: PipelineRunState | undefined): number {
  return run?.status === 'failed' && run.steps.length < stepCount(pipeline) ? run.steps.length : -1;
}

/** How an extraction rule reads: where the value comes from. */
export function extractionText(x: Extraction): string {
  if (x.from === 'status') return 'status';
  return x.path ? `${x.from} ${x.path}` : x.from;
}

/** The rows of a list of `count` rows of `rowHeight` that a viewport of `height` at `scrollTop` shows, plus `extra`. */
export function visibleRange(
  count: number,
  rowHeight: number,
  scrollTop: number,
  height: number,
  extra = 4,
): { first: number; end: number } {
  if (count === 0 || rowHeight <= 0) return { first: 0, end: 0 };
  const first = Math.max(0, Math.min(count - 1, Math.floor(scrollTop / rowHeight) - extra));
  const end = Math.min(count, Math.ceil((scrollTop + Math.max(height, 0)) / rowHeight) + extra);
  return { first, end: Math.max(first + 1, end) };
}
