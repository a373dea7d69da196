// Cuts up and formats response bodies off the window's main thread; reads a handed-off response first.

import { fetchHandoff } from '../bridge/bridge';
import { formatBody, readResponse, type BodyJob, type BodyMessage } from './bodyJob';

let latest = 0;

function post(m: BodyMessage): void {
  self.postMessage(m, { transfer: m.kind === 'part' ? [m.units.buffer, m.starts.buffer] : [] });
}

self.onmessage = async (e: MessageEvent<BodyJob>) => {
  const job = e.data;
  const id = job.id;
  latest = id;
  const next = (slice: () => void) => setTimeout(slice, 0);
  const cancelled = () => latest !== id;
  if (!('url' in job)) return formatBody(id, job.body, null, post, next, cancelled);
  let body: string;
  let head;
  try {
    ({ body, ...head } = readResponse(await fetchHandoff({ url: job.url, bytes: 0 }), job.head));
  } catch (err) {
    return post({ id, kind: 'failed', message: err instanceof Error ? err.message : String(err) });
  }
  if (!cancelled()) formatBody(id, body, head, post, next, cancelled);
};
