import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { PipelineRunResult, PipelineStepsEvent } from '../core/commands';
import type { Pipeline } from '../core/types';
import { pipelineKey, pipelines } from './pipeline.svelte';
import { stepRow } from './pipelineRun';

// The window shell and core as the page sees them: calls go through the ipc handler, events come as DOM events.
class FakeWindow {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private listeners = new Map<number, string>();
  private nextId = 7;
  private answer?: { resolve(text: string): void; reject(e: Error): void };
  readonly target = new EventTarget();

  install(): void {
    const ipc = { postMessage: (message: string) => this.post(message) };
    const win = Object.assign(this.target, { webkit: { messageHandlers: { ipc } } });
    Object.defineProperty(globalThis, 'window', { value: win, configurable: true, writable: true });
  }

  private post(message: string): Promise<string> {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    this.calls.push({ cmd, args });
    if (cmd === 'event.listen') {
      const id = this.nextId++;
      this.listeners.set(id, args.event as string);
      return Promise.resolve(String(id));
    }
    if (cmd === 'event.unlisten') return Promise.resolve(String(this.listeners.delete(args.eventId as number)));
    if (cmd === 'cancel_call') return Promise.resolve('null');
    if (cmd === 'run_pipeline') return new Promise((resolve, reject) => (this.answer = { resolve, reject }));
    return Promise.reject(new Error(`command ${cmd} not found`));
  }

  /** Delivers an event to every listener of its name, as the shell does. */
  emit(payload: PipelineStepsEvent): void {
    for (const [id, event] of this.listeners) {
      if (event !== 'pipeline://steps') continue;
      this.target.dispatchEvent(new CustomEvent('corvane:event', { detail: { event, id, payload } }));
    }
  }

  reply(result: PipelineRunResult): void {
    this.answer?.resolve(JSON.stringify(result));
  }

  fail(message: string): void {
    this.answer?.reject(new Error(message));
  }

  runCalls(): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === 'run_pipeline').map((c) => c.args);
  }

  listening(): number {
    return this.listeners.size;
  }
}

const PATH = '/work/flows.yaml';
const FLOW: Pipeline = {
  name: 'flow',
  steps: [
    { request: 'login', extract: [{ var: 'token', from: 'body', path: 'token' }] },
    { request: 'me', extract: [{ var: 'id', from: 'body', path: 'user.id' }] },
    { request: 'orders' },
  ],
};
const KEY = pipelineKey(PATH, 'flow');

const step = (requestName: string, status: number, durationMs: number, extracted: Record<string, string> = {}) => ({
  requestName,
  status,
  durationMs,
  httpVersion: '1.1',
  bodyBytes: 2,
  bodyDropped: false,
  extracted,
});

async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 1));
}

const states = () => [0, 1, 2].map((i) => stepRow(FLOW, pipelines.get(KEY), i).state);

describe('pipeline runs in the window', () => {
  let shell: FakeWindow;
  let done: Promise<void>;
  let callId: string;

  beforeEach(async () => {
    pipelines.runs = {};
    shell = new FakeWindow();
    shell.install();
    done = pipelines.run(PATH, 'flow', { base: 'http://127.0.0.1:1', token: 'old' });
    await settle();
    callId = shell.runCalls()[0]?.callId as string;
  });

  afterEach(async () => {
    shell.fail('test over');
    await done;
  });

  it('shows each step as its event arrives, and the whole result when the run ends', async () => {
    expect(shell.runCalls()).toEqual([
      {
        collectionPath: PATH,
        pipelineName: 'flow',
        envVariables: { base: 'http://127.0.0.1:1', token: 'old' },
        callId,
        // The bodies stay in the core, read a step at a time when the view opens one.
        keepBodies: true,
        // The events bring the steps; the reply need not bring them again.
        announcedSteps: true,
      },
    ]);
    expect(callId).toMatch(/^[0-9a-f-]{36}$/);
    expect(states()).toEqual(['running', 'pending', 'pending']);

    shell.emit({ callId, first: 0, steps: [step('login', 200, 12, { token: 'abc' })] });
    expect(pipelines.get(KEY)?.steps).toEqual([step('login', 200, 12, { token: 'abc' })]);
    expect(states()).toEqual(['done', 'running', 'pending']);

    // Another call's step, a repeat and one out of turn change nothing.
    shell.emit({ callId: 'someone-else', first: 1, steps: [step('me', 500, 1)] });
    shell.emit({ callId, first: 0, steps: [step('login', 500, 1)] });
    shell.emit({ callId, first: 2, steps: [step('orders', 500, 1)] });
    expect(states()).toEqual(['done', 'running', 'pending']);

    // A second Run while this one goes on starts nothing.
    await pipelines.run(PATH, 'flow', {});
    expect(shell.runCalls()).toHaveLength(1);

    shell.emit({ callId, first: 1, steps: [step('me', 201, 30, { id: '7' })] });
    expect(states()).toEqual(['done', 'done', 'running']);

    const body = (s: ReturnType<typeof step>) => ({ ...s, body: null });
    shell.reply({
      steps: [
        body(step('login', 200, 12, { token: 'abc' })),
        body(step('me', 201, 30, { id: '7' })),
        body(step('orders', 404, 5)),
      ],
      variables: { base: 'http://127.0.0.1:1', id: '7', token: 'abc' },
    });
    await done;
    const run = pipelines.get(KEY)!;
    expect(run.status).toBe('done');
    expect(run.steps[2]).toEqual(step('orders', 404, 5));
    expect(run.variables).toEqual({ base: 'http://127.0.0.1:1', id: '7', token: 'abc' });
    expect(run.totalMs).toBe(47);
    expect(states()).toEqual(['done', 'done', 'done']);
    expect(shell.listening()).toBe(0);
  });

  it('takes a batch of steps from one event and keeps them when the reply leaves them out', async () => {
    const batch = [step('login', 200, 12, { token: 'abc' }), step('me', 201, 30, { id: '7' }), step('orders', 404, 5)];
    shell.emit({ callId, first: 0, steps: batch });
    expect(pipelines.get(KEY)?.steps).toEqual(batch);
    shell.reply({ steps: [], stepCount: 3, keptFrom: 0, variables: { id: '7' } });
    await done;
    const run = pipelines.get(KEY)!;
    expect(run.status).toBe('done');
    expect(run.steps).toEqual(batch);
    expect(run.totalMs).toBe(47);
    expect(states()).toEqual(['done', 'done', 'done']);
  });

  it('ends at a failed step with its error; the later steps are not reached', async () => {
    shell.emit({ callId, first: 0, steps: [step('login', 200, 12, { token: 'abc' })] });
    shell.fail("extraction failed: path 'user.id' not found in body for extraction 'id'");
    await done;
    const run = pipelines.get(KEY)!;
    expect(run.status).toBe('failed');
    expect(run.error).toBe("extraction failed: path 'user.id' not found in body for extraction 'id'");
    expect(states()).toEqual(['done', 'failed', 'skipped']);
    expect(shell.listening()).toBe(0);
  });

  it('cancels the call by its id and drops what the core still says about it', async () => {
    shell.emit({ callId, first: 0, steps: [step('login', 200, 12, { token: 'abc' })] });
    pipelines.cancel(KEY);
    await settle();
    expect(shell.calls.filter((c) => c.cmd === 'cancel_call').map((c) => c.args)).toEqual([{ callId }]);
    expect(states()).toEqual(['done', 'cancelled', 'skipped']);

    shell.emit({ callId, first: 1, steps: [step('me', 200, 3)] });
    shell.fail('request cancelled');
    await done;
    expect(pipelines.get(KEY)?.status).toBe('cancelled');
    expect(pipelines.get(KEY)?.steps).toHaveLength(1);

    // The pipeline can run again at once, as a new call.
    done = pipelines.run(PATH, 'flow', {});
    await settle();
    const again = shell.runCalls()[1]?.callId;
    expect(again).toBeTypeOf('string');
    expect(again).not.toBe(callId);
    expect(states()).toEqual(['running', 'pending', 'pending']);
  });
});
