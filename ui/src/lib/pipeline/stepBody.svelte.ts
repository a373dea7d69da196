import { channelOf, errorText } from '../bridge/bridge';
import { pipelineStepBody } from '../core/commands';
import { ResponseBody } from '../run/body.svelte';
import type { StepResult } from './pipelineRun';

// The step opened in a pipeline tab and its body, read from the core only when the step is opened: a run's
// bodies stay in the core, and a large one comes through a channel off the main thread, as a response body does.
class OpenStep {
  /** The pipeline (pipelineKey) and the step (from 0) that are open; index -1 when none is. */
  key = $state<string | null>(null);
  index = $state(-1);
  loading = $state(false);
  error = $state<string | null>(null);
  readonly body = new ResponseBody(false);
  // The run and step whose body is on show or on its way.
  private loaded: string | null = null;

  open(key: string, index: number): void {
    this.key = key;
    this.index = index;
  }

  close(): void {
    this.key = null;
    this.index = -1;
    this.loaded = null;
  }

  /** The open step of this pipeline, or -1. */
  of(key: string): number {
    return this.key === key ? this.index : -1;
  }

  /**
   * Shows the body of the open step of a run (callId), unless it is on show already; null when the step has no
   * body to show (not run, or dropped by the core).
   */
  async show(callId: string, step: StepResult | null): Promise<void> {
    const wanted = step && !step.bodyDropped ? `${callId}#${this.index}` : null;
    if (wanted === this.loaded) return;
    this.loaded = wanted;
    this.error = null;
    if (wanted === null) {
      this.loading = false;
      return;
    }
    this.loading = true;
    try {
      const reply = await pipelineStepBody(callId, this.index);
      if (this.loaded !== wanted) return;
      const apart = channelOf(reply.body);
      if (apart && step) {
        await this.body.receiveChannel(apart, {
          status: step.status,
          headers: {},
          duration_ms: step.durationMs,
          httpVersion: step.httpVersion,
        });
      } else {
        this.body.show(typeof reply.body === 'string' ? reply.body : '');
      }
    } catch (e) {
      if (this.loaded === wanted) this.error = errorText(e);
    } finally {
      if (this.loaded === wanted) this.loading = false;
    }
  }
}

export const openStep = new OpenStep();
