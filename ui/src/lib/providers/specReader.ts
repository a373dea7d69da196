// Hands resolve_spec's answers to a worker to read, and asks it about the documents it keeps; without workers
// (tests) the same work is done in place.
import { channelOfText, type ChannelRef } from '../bridge/bridge';
import type { JsonValue, ResolvedEndpoint } from '../core/types';
import { SpecDocuments, type TickedEndpoint } from './specDocuments';
import { answerJob, type SpecJob, type SpecResult } from './specJobs';
import type { SpecReply } from './specReply';

/** A read reply, and the read it came from (to adopt or drop its document). */
export type SpecRead = SpecReply & { read: number };

interface Waiting {
  parts: ResolvedEndpoint[][];
  resolve: (r: SpecReply | JsonValue | string | null) => void;
  reject: (e: Error) => void;
}

let worker: Worker | null | undefined;
let inPlace: SpecDocuments | undefined;
let nextId = 0;
const pending = new Map<number, Waiting>();

function receive(result: SpecResult): void {
  const waiting = pending.get(result.id);
  if (!waiting) return;
  if ('part' in result) {
    waiting.parts.push(result.part);
    return;
  }
  pending.delete(result.id);
  if ('error' in result) waiting.reject(new Error(result.error));
  else if ('value' in result) waiting.resolve(result.value);
  else {
    const reply = result.reply;
    if (reply.spec) reply.spec.endpoints = waiting.parts.flat();
    waiting.resolve(reply);
  }
}

function started(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  worker = new Worker(new URL('./specReplyWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (e: MessageEvent<SpecResult>) => receive(e.data);
  return worker;
}

function documents(): SpecDocuments {
  return (inPlace ??= new SpecDocuments());
}

/** Sends a job; a job that gets no answer resolves at once. */
function send(job: SpecJob, answered: boolean): Promise<unknown> {
  const w = started();
  const result = new Promise<unknown>((resolve, reject) => {
    if (answered) pending.set(job.id, { parts: [], resolve, reject });
    else resolve(undefined);
  });
  if (w) {
    w.postMessage(job);
    return result;
  }
  void answerJob(job, documents(), (r: SpecResult) => receive(r));
  return result;
}

/** Reads the text of a resolve_spec answer; a channel is read where the answer is read. */
export async function readSpecReplyOffThread(text: string): Promise<SpecRead> {
  const channel = channelOfText(text);
  const id = ++nextId;
  const reply = (await send({ id, read: channel ? { channel } : { text } }, true)) as SpecReply;
  return { ...reply, read: id };
}

/** The provider shows the description of that read: its document is the one the spec copy reads. */
export function adoptDocument(read: number, key: string): void {
  void send({ id: ++nextId, adopt: read, key }, false);
}

export function dropRead(read: number): void {
  void send({ id: ++nextId, drop: read }, false);
}

/** Whether the provider's document is kept where the replies are read. */
export async function holdsDocument(key: string): Promise<boolean> {
  return (await send({ id: ++nextId, has: key }, true)) as boolean;
}

/** Keeps a document read from the cache, as text or as the channel of the row's text, as the provider's. */
export async function holdDocument(key: string, document: string | ChannelRef): Promise<void> {
  const source = typeof document === 'string' ? { text: document } : document;
  await send({ id: ++nextId, hold: key, source }, true);
}

export function forgetDocument(key: string): void {
  void send({ id: ++nextId, forget: key }, false);
}

/** The part of the provider's document that the ticked endpoints need; null without a document or a match. */
export async function specSubsetOf(key: string, ticked: readonly TickedEndpoint[]): Promise<JsonValue | null> {
  // Only what the subset reads crosses to the worker.
  const sent = ticked.map(({ path, request }) => ({ path, request }));
  return (await send({ id: ++nextId, subset: key, ticked: sent }, true)) as JsonValue | null;
}

/** The provider's document as the compact text it came as, or null. */
export async function documentTextOf(key: string): Promise<string | null> {
  return (await send({ id: ++nextId, documentOf: key }, true)) as string | null;
}
