// Hands resolve_spec's answers to a worker to read; without workers (tests) they are read in place.
import { fetchHandoff, handoffOfText } from '../bridge/bridge';
import { readSpecReply, type SpecReply } from './specReply';
import type { SpecReplyJob, SpecReplyResult } from './specReplyWorker';

let worker: Worker | null | undefined;
let nextId = 0;
const pending = new Map<number, { resolve: (r: SpecReply) => void; reject: (e: Error) => void }>();

function started(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  worker = new Worker(new URL('./specReplyWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (e: MessageEvent<SpecReplyResult>) => {
    const waiting = pending.get(e.data.id);
    if (!waiting) return;
    pending.delete(e.data.id);
    if ('reply' in e.data) waiting.resolve(e.data.reply);
    else waiting.reject(new Error(e.data.error));
  };
  return worker;
}

// Small answers ("unchanged", an error page's short description) are not worth a trip to the worker.
const IN_PLACE_BELOW = 64 * 1024;

/** Reads the text of a resolve_spec answer; a handoff record is fetched where it is read. */
export function readSpecReplyOffThread(text: string): Promise<SpecReply> {
  const handoff = handoffOfText(text);
  const w = text.length < IN_PLACE_BELOW && !handoff ? null : started();
  if (!w && handoff) return fetchHandoff(handoff).then(readSpecReply);
  if (!w) {
    try {
      return Promise.resolve(readSpecReply(text));
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
  }
  const id = ++nextId;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const job: SpecReplyJob = handoff ? { id, handoff } : { id, text };
    w.postMessage(job);
  });
}
