import { beforeEach, describe, expect, it } from 'vitest';
import type { SendResponse, Request } from '../core/types';
import { cancelRun, runRequest, setRunRecorder } from './run.svelte';
import { runState } from './runState.svelte';

const CANCELLED = JSON.stringify({ kind: 'cancelled', message: 'request cancelled' });
const RESPONSE: SendResponse = { status: 200, headers: {}, body: 'late', duration_ms: 3, httpVersion: '1.1' };

// The core as the page sees it: each send_request waits until the test answers it, and cancel_call makes the
// named send fail as cancelled, as the core does.
class FakeCore {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  sends = new Map<string, { resolve(text: string): void; reject(e: Error): void }>();

  install(): void {
    const ipc = { postMessage: (message: string) => this.post(message) };
    Object.defineProperty(globalThis, 'window', {
      value: { webkit: { messageHandlers: { ipc } } },
      configurable: true,
      writable: true,
    });
  }

  private post(message: string): Promise<string> {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Record<string, unknown> };
    this.calls.push({ cmd, args });
    if (cmd === 'send_request') {
      return new Promise((resolve, reject) => this.sends.set(args.callId as string, { resolve, reject }));
    }
    if (cmd === 'cancel_call') {
      this.sends.get(args.callId as string)?.reject(new Error(CANCELLED));
      return Promise.resolve('null');
    }
    return Promise.reject(new Error(`command ${cmd} not found`));
  }

  sendIds(): string[] {
    return this.calls.filter((c) => c.cmd === 'send_request').map((c) => c.args.callId as string);
  }

  cancelIds(): unknown[] {
    return this.calls.filter((c) => c.cmd === 'cancel_call').map((c) => c.args.callId);
  }
}

const request: Request = { name: 'hung', protocol: 'http', method: 'GET', url: 'http://127.0.0.1:9/' };

async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 1));
}

describe('cancelling a send', () => {
  let core: FakeCore;
  let recorded: string[];

  beforeEach(() => {
    core = new FakeCore();
    core.install();
    recorded = [];
    setRunRecorder(async (name) => void recorded.push(name));
    runState.response = null;
    runState.error = null;
    runState.cancelled = false;
    runState.loading = false;
    runState.callId = null;
  });

  it('cancels the named call, says so at once and records nothing', async () => {
    const run = runRequest(request);
    await settle();
    const [callId] = core.sendIds();
    expect(callId).toMatch(/^[0-9a-f-]{36}$/);
    expect(runState.loading).toBe(true);

    expect(cancelRun()).toBe(true);
    expect(runState).toMatchObject({ loading: false, cancelled: true, error: null, response: null });
    await run;
    expect(core.cancelIds()).toEqual([callId]);
    expect(runState).toMatchObject({ loading: false, cancelled: true, error: null, response: null });
    expect(recorded).toEqual([]);
  });

  it('a send the core ends as cancelled (its page went away) is no failure', async () => {
    const run = runRequest(request);
    await settle();
    core.sends.get(core.sendIds()[0])!.reject(new Error(CANCELLED));
    await run;
    expect(runState).toMatchObject({ loading: false, cancelled: true, error: null });
    expect(recorded).toEqual([]);
  });

  it('drops a late answer of a cancelled send, also while the next send runs', async () => {
    const first = runRequest(request);
    await settle();
    const [firstId] = core.sendIds();
    const firstSend = core.sends.get(firstId)!;
    core.sends.delete(firstId); // this core answers before it sees the cancel
    cancelRun();
    const second = runRequest({ ...request, name: 'second' });
    await settle();
    firstSend.resolve(JSON.stringify(RESPONSE));
    await first;
    expect(runState).toMatchObject({ loading: true, cancelled: false, response: null });

    const secondId = core.sendIds()[1];
    expect(secondId).not.toBe(firstId);
    core.sends.get(secondId)!.resolve(JSON.stringify({ ...RESPONSE, body: 'fresh' }));
    await second;
    expect(runState.response?.body.slice(0, 5)).toBe('fresh');
    expect(recorded).toEqual(['second']);
  });

  it('has nothing to cancel when no send is in flight or its response is in', async () => {
    expect(cancelRun()).toBe(false);
    let release!: () => void;
    setRunRecorder(() => new Promise<void>((r) => (release = r)));
    const run = runRequest(request);
    await settle();
    core.sends.get(core.sendIds()[0])!.resolve(JSON.stringify(RESPONSE));
    await settle();
    // Shown and being recorded: the send is over.
    expect(runState.loading).toBe(true);
    expect(cancelRun()).toBe(false);
    release();
    await run;
    expect(core.cancelIds()).toEqual([]);
    expect(runState).toMatchObject({ cancelled: false, error: null });
  });

  it('a failure that is not a cancel stays a failure', async () => {
    const run = runRequest(request);
    await settle();
    const failure = JSON.stringify({ kind: 'network', message: 'HTTP request failed: refused' });
    core.sends.get(core.sendIds()[0])!.reject(new Error(failure));
    await run;
    expect(runState).toMatchObject({ cancelled: false, error: 'HTTP request failed: refused' });
  });
});
