import type { PipelineRunResult, PipelineStepEvent, PipelineStepResult } from '../core/commands';
import type { Extraction, Pipeline } from '../core/types';

/** A completed step as the pipeline view shows it: the body stays with the core's reply. */
export type StepResult = Omit<PipelineStepResult, 'body'>;

export type RunStatus = 'running' | 'done' | 'failed' | 'cancelled';

export interface PipelineRunState {
  callId: string;
  status: RunStatus;
  /** The completed steps, in step order. */
  steps: StepResult[];
  error: string | null;
  /** The variables after the last step, once the run has ended well. */
  variables: Record<string, string> | null;
}

export function startRun(callId: string): PipelineRunState {
  return { callId, status: 'running', steps: [], error: null, variables: null };
}

function stepOf(s: StepResult): StepResult {
  return {
    requestName: s.requestName,
    status: s.status,
    durationMs: s.durationMs,
    httpVersion: s.httpVersion,
    extracted: { ...s.extracted },
  };
}

/**
 * Adds the step an event announces. Only the next step of this run's own call counts: events of other calls,
 * repeated or late ones, and those after the run has ended leave the run as it is.
 */
export function withStep(run: PipelineRunState, e: PipelineStepEvent): PipelineRunState {
  if (run.status !== 'running' || e.callId !== run.callId || e.index !== run.steps.length) return run;
  return { ...run, steps: [...run.steps, stepOf(e.step)] };
}

/** The core's whole result replaces what the events told; an answer to another call changes nothing. */
export function finished(run: PipelineRunState, callId: string, result: PipelineRunResult): PipelineRunState {
  if (run.status !== 'running' || run.callId !== callId) return run;
  return { ...run, status: 'done', steps: result.steps.map(stepOf), variables: { ...result.variables } };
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
  state: RowState;
  result?: StepResult;
}

/** One row per step of the pipeline, with where the run stands on it. */
export function stepRows(pipeline: Pipeline, run: PipelineRunState | undefined): StepRow[] {
  return (pipeline.steps ?? []).map((step, i): StepRow => {
    const row: StepRow = { request: step.request, extract: step.extract ?? [], state: 'pending' };
    if (!run) return row;
    const result = run.steps[i];
    if (result) return { ...row, state: 'done', result };
    // The step after the last completed one is the one the run is on, or the one it ended on.
    const current = i === run.steps.length;
    if (run.status === 'running') return { ...row, state: current ? 'running' : 'pending' };
    if (run.status === 'failed' || run.status === 'cancelled')
      return { ...row, state: current ? run.status : 'skipped' };
    return { ...row, state: 'skipped' };
  });
}

/** How an extraction rule reads: where the value comes from. */
export function extractionText(x: Extraction): string {
  if (x.from === 'status') return 'status';
  return x.path ? `${x.from} ${x.path}` : x.from;
}
