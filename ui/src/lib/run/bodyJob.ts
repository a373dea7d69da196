// Formatting of one response body, a slice at a time. The worker runs it; where there is no worker (unit tests)
// it runs in place. Every message carries the body's id, so that an answer for an older body is ignored.

import type { SendResponse } from '../core/types';
import { JsonPrettyPrinter } from '../json/prettyJson';
import { lineStarts } from './bodyText';
import { bodySize } from './format';

export type BodyMessage =
  | { id: number; kind: 'response'; response: SendResponse; length: number }
  | { id: number; kind: 'part'; units: Uint16Array }
  | { id: number; kind: 'failed'; message: string }
  | { id: number; kind: 'raw'; bytes: number; starts: Uint32Array }
  | { id: number; kind: 'pretty'; text: string; starts: Uint32Array; done: boolean }
  | { id: number; kind: 'plain' };

/**
 * Code units of a handed-off body per message. A string posted whole is copied on the receiving thread in one
 * task, which for tens of megabytes is far over a frame; an array is handed over without a copy and decoded a part
 * at a time.
 */
export const PART = 1 << 20;

/** Input characters formatted between two looks at the message queue. */
export const SLICE = 1 << 17;

/**
 * Posts the raw text's line index and size, then the pretty-printed text in chunks of whole lines, or 'plain'
 * when the body is not JSON or its formatted form would be out of proportion (deep nesting).
 * `next` schedules the following slice; `cancelled` says whether a newer body has arrived.
 */
export function formatBody(
  id: number,
  body: string,
  post: (m: BodyMessage) => void,
  next: (slice: () => void) => void,
  cancelled: () => boolean,
): void {
  post({ id, kind: 'raw', bytes: bodySize(body), starts: lineStarts(body) });
  const printer = new JsonPrettyPrinter(body, 4 * body.length + (1 << 20));
  let pending = '';
  const slice = () => {
    if (cancelled()) return;
    const progress = printer.step(SLICE);
    if (progress === 'invalid') return post({ id, kind: 'plain' });
    const out = pending + printer.take();
    const done = progress === 'done';
    const cut = done ? out.length : out.lastIndexOf('\n');
    if (cut >= 0) {
      const text = out.slice(0, cut);
      pending = done ? '' : out.slice(cut + 1);
      post({ id, kind: 'pretty', text, starts: lineStarts(text), done });
    } else pending = out;
    if (!done) next(slice);
  };
  slice();
}

/** What the worker is given: a body, or the handoff address of a whole send_request result to read first. */
export type BodyJob = { id: number; body: string } | { id: number; url: string };

/** The response of a handed-off send_request result, read from its JSON text. */
export function readResponse(text: string): SendResponse {
  const r = JSON.parse(text) as SendResponse;
  if (!r || typeof r !== 'object' || typeof r.body !== 'string') throw new SyntaxError('the result is not a response');
  return r;
}
