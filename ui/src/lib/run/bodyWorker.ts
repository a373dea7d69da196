// Cuts up and formats response bodies off the window's main thread; reads a body's channel as it streams in.

import { channelParts, readChannel } from '../bridge/bridge';
import { formatBody, RawParts, readResponse, type BodyJob, type BodyMessage, type ToWorker } from './bodyJob';
import { bodySize } from '../core/format';
import { EventStreamParser } from './sse';

/** Events at most in one message to the page. */
const EVENTS_PER_MESSAGE = 500;
/** Parts sent and not yet acknowledged: the page takes them in one task each, and other work goes between. */
const IN_FLIGHT = 2;

let latest = 0;
let inFlight = 0;
let outbox: BodyMessage[] = [];
let room: (() => void)[] = [];

function send(m: BodyMessage): void {
  self.postMessage(m, { transfer: m.kind === 'part' ? [m.units.buffer, m.starts.buffer] : [] });
}

function pump(): void {
  while (inFlight < IN_FLIGHT && outbox.length > 0) {
    const m = outbox.shift()!;
    if (m.kind === 'part') inFlight++;
    send(m);
  }
  if (outbox.length === 0) for (const r of room.splice(0)) r();
}

function post(m: BodyMessage): void {
  outbox.push(m);
  pump();
}

/** Runs `then` once everything posted so far has gone out: formatting waits for the page to keep up. */
function whenSent(then: () => void): void {
  if (outbox.length === 0) then();
  else room.push(then);
}

async function streamBody(job: Extract<BodyJob, { head: unknown }>, cancelled: () => boolean): Promise<string | null> {
  // A body of unknown length is a stream: its head shows at once and its text as it comes, server-sent events
  // as a list besides.
  const live = job.bytes === null;
  const type = job.head.headers['content-type'] ?? '';
  const events = live && /^text\/event-stream\b/i.test(type) ? new EventStreamParser() : null;
  let raw: RawParts | null = null;
  let size = 0;
  if (live) {
    post({ id: job.id, kind: 'head', head: job.head, bytes: null, live: true });
    raw = new RawParts(job.id, post);
  }
  for await (const text of channelParts(job.url)) {
    if (cancelled()) return null;
    if (!raw) {
      post({ id: job.id, kind: 'head', head: job.head, bytes: job.bytes });
      raw = new RawParts(job.id, post);
    }
    raw.add(text, false, live);
    if (live) size += bodySize(text);
    const got = events?.push(text) ?? [];
    // The page takes each message in one task: a fast stream's thousands of events go a batch at a time.
    for (let at = 0; at < got.length; at += EVENTS_PER_MESSAGE)
      post({ id: job.id, kind: 'events', events: got.slice(at, at + EVENTS_PER_MESSAGE) });
  }
  if (!raw) return null;
  // A stream's size is known at its end.
  if (live) post({ id: job.id, kind: 'head', head: job.head, bytes: size });
  raw.add('', true);
  return raw.text();
}

self.onmessage = async (e: MessageEvent<ToWorker>) => {
  const job = e.data;
  if ('ack' in job) {
    if (job.ack === latest) inFlight--;
    return pump();
  }
  const id = job.id;
  latest = id;
  inFlight = 0;
  outbox = [];
  room = [];
  const next = (slice: () => void) => whenSent(() => setTimeout(slice, 0));
  const cancelled = () => latest !== id;
  if ('body' in job) return formatBody(id, job.body, null, post, next, cancelled);
  try {
    if ('head' in job) {
      const body = await streamBody(job, cancelled);
      if (body !== null) formatBody(id, body, null, post, next, cancelled);
    } else {
      const { body, ...head } = readResponse(await readChannel({ url: job.url, bytes: null }));
      if (!cancelled()) formatBody(id, body, head, post, next, cancelled);
    }
  } catch (err) {
    if (!cancelled()) post({ id, kind: 'failed', message: err instanceof Error ? err.message : String(err) });
  }
};
