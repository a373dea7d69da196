// Formats response bodies off the window's main thread.

import { formatBody, type BodyMessage } from './bodyJob';

let latest = 0;

self.onmessage = (e: MessageEvent<{ id: number; body: string }>) => {
  const { id, body } = e.data;
  latest = id;
  formatBody(
    id,
    body,
    (m: BodyMessage) => self.postMessage(m, { transfer: m.kind === 'plain' ? [] : [m.starts.buffer] }),
    (slice) => setTimeout(slice, 0),
    () => latest !== id,
  );
};
