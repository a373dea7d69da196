import { errorText } from '../bridge/bridge';
import { listen } from '../bridge/events';
import {
  cancelCall,
  PIPELINE_STEPS_EVENT,
  readCollection,
  runPipeline,
  writeCollection,
  type PipelineStepsEvent,
} from '../core/commands';
import { deepCopy, type Assertion, type Pipeline } from '../core/types';
import { randomUuid } from '../core/uuid';
import { tabs } from '../tabs/tabs.svelte';
import { workspace } from '../workspace/workspace.svelte';
import { cancelled, failed, finished, startRun, withSteps, type PipelineRunState } from './pipelineRun';

/** The pipeline tab's key: one run at a time per pipeline of a collection file. */
export function pipelineKey(collectionPath: string, name: string): string {
  return `${collectionPath}#${name}`;
}

/** Milliseconds between two redraws while steps keep arriving. */
const REDRAW = 100;

// The runs of pipelines, shown by their tabs; each keeps its last run until the next one starts.
class PipelineRuns {
  // A run's steps grow in place; the view redraws when its record is replaced, at most every REDRAW ms while
  // steps arrive, however many arrive in between.
  runs = $state.raw<Record<string, PipelineRunState>>({});
  private redraws = new Map<string, ReturnType<typeof setTimeout>>();

  get(key: string): PipelineRunState | undefined {
    return this.runs[key];
  }

  running(key: string): boolean {
    return this.runs[key]?.status === 'running';
  }

  private set(key: string, run: PipelineRunState): void {
    const pending = this.redraws.get(key);
    if (pending !== undefined) clearTimeout(pending);
    this.redraws.delete(key);
    this.runs = { ...this.runs, [key]: run };
  }

  private grew(key: string): void {
    if (this.redraws.has(key)) return;
    this.redraws.set(
      key,
      setTimeout(() => {
        this.redraws.delete(key);
        const run = this.runs[key];
        if (run) this.runs = { ...this.runs, [key]: { ...run } };
      }, REDRAW),
    );
  }

  /** Runs the pipeline with the given variables; each step shows soon after the core announces it. */
  async run(collectionPath: string, pipelineName: string, envVariables: Record<string, string>): Promise<void> {
    const key = pipelineKey(collectionPath, pipelineName);
    if (this.running(key)) return;
    const callId = randomUuid();
    this.set(key, startRun(callId));
    const update = (next: (r: PipelineRunState) => PipelineRunState) => {
      const r = this.runs[key];
      if (r) this.set(key, next(r));
    };
    let stop: (() => Promise<void>) | undefined;
    try {
      stop = await listen<PipelineStepsEvent>(PIPELINE_STEPS_EVENT, (e) => {
        const r = this.runs[key];
        if (r && withSteps(r, e.payload)) this.grew(key);
      });
    } catch {
      // without events the run still shows every step when it ends
    }
    try {
      const result = await runPipeline({
        collectionPath,
        pipelineName,
        envVariables: { ...envVariables },
        callId,
        keepBodies: true,
        // The events bring every step before the reply: ten thousand of them need not come twice.
        announcedSteps: stop !== undefined,
      });
      update((r) => finished(r, callId, result));
    } catch (e) {
      update((r) => failed(r, callId, errorText(e)));
    } finally {
      stop?.().catch(() => {});
    }
  }

  /** Stops the run: the core ends the call, and whatever it still says about it is dropped. */
  cancel(key: string): void {
    const r = this.runs[key];
    if (!r || r.status !== 'running') return;
    this.set(key, cancelled(r));
    cancelCall(r.callId).catch(() => {});
  }
}

export const pipelines = new PipelineRuns();

/** Runs the active tab's pipeline with the selected environment; false when the active tab is no pipeline. */
export function runActivePipeline(): boolean {
  const doc = tabs.active?.doc;
  if (doc?.kind !== 'pipeline') return false;
  void pipelines.run(doc.collectionPath, doc.name, workspace.envVariables);
  return true;
}

/**
 * Saves the assertions of step `index` into the pipeline's file, as the file holds it now, and into the tab's copy
 * of the pipeline. The step must still run the same request there: otherwise the file changed under the tab.
 */
export async function saveStepAssertions(
  collectionPath: string,
  pipeline: Pipeline,
  index: number,
  list: Assertion[],
): Promise<void> {
  const doc = await readCollection(collectionPath);
  const step = doc.pipelines?.find((p) => p.name === pipeline.name)?.steps?.[index];
  const mine = pipeline.steps?.[index];
  if (!step || !mine || step.request !== mine.request) {
    throw new Error('The pipeline has changed in its file: open it again to edit its assertions.');
  }
  if (list.length > 0) step.assert = deepCopy(list);
  else delete step.assert;
  await writeCollection(collectionPath, doc);
  if (list.length > 0) mine.assert = deepCopy(list);
  else delete mine.assert;
  if (workspace.collectionPath === collectionPath && !workspace.dirty) await workspace.reloadCollection();
}
