// Formats response bodies off the window's main thread; reads a handed-off response first.

import { fetchHandoff } from '../bridge/bridge';
import { formatBody, readResponse, type BodyJob, type BodyMessage } from './bodyJob';

let latest = 0;

function post(m: BodyMessage): void {
  self.postMessage(m, { transfer: m.kind === 'raw' || m.kind === 'pretty' ? [m.starts.buffer] : [] });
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
      post({ id, kind: 'response', response });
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
