// Formats response bodies off the window's main thread; reads a handed-off response first.

import { fetchHandoff } from '../bridge/bridge';
import type { SendResponse } from '../core/types';
import { formatBody, PART, readResponse, type BodyJob, type BodyMessage } from './bodyJob';

let latest = 0;

function post(m: BodyMessage): void {
  const transfer =
    m.kind === 'raw' || m.kind === 'pretty' ? [m.starts.buffer] : m.kind === 'part' ? [m.units.buffer] : [];
  self.postMessage(m, { transfer });
}

/** Sends the body in parts of code units; the response goes first with an empty body. */
function postBody(id: number, response: SendResponse): void {
  const body = response.body;
  post({ id, kind: 'response', response: { ...response, body: '' }, length: body.length });
  for (let at = 0; at < body.length && latest === id; at += PART) {
    const end = Math.min(body.length, at + PART);
    const units = new Uint16Array(end - at);
    for (let i = at; i < end; i++) units[i - at] = body.charCodeAt(i);
    post({ id, kind: 'part', units });
  }
}

self.onmessage = async (e: MessageEvent<BodyJob>) => {
  const job = e.data;
  const id = job.id;
  latest = id;
  let body: string;
  if ('url' in job) {
    try {
      const response = readResponse(await fetchHandoff({ url: job.url, bytes: 0 }));
      body = response.body;
      postBody(id, response);
      if (latest !== id) return;
    } catch (err) {
      return post({ id, kind: 'failed', message: err instanceof Error ? err.message : String(err) });
    }
  } else body = job.body;
  formatBody(
    id,
    body,
    post,
    (slice) => setTimeout(slice, 0),
    () => latest !== id,
  );
};
