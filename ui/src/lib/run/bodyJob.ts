// Cutting up and formatting of one response body, a slice at a time. The worker runs it; where there is no worker
// (unit tests) it runs in place. Every message carries the body's id, so that an answer for an older body is ignored.

import type { SendResponse } from '../core/types';
import { JsonPrettyPrinter } from '../json/prettyJson';
import { lineStarts, toUnits, type Units } from './bodyText';
import { bodySize } from './format';

/** A response without its body. */
export type ResponseHead = Omit<SendResponse, 'body'>;

export type BodyMessage =
  | { id: number; kind: 'head'; head: ResponseHead; bytes: number }
  | { id: number; kind: 'part'; view: 'raw' | 'pretty'; units: Units; starts: Uint32Array; done: boolean }
  | { id: number; kind: 'failed'; message: string }
  | { id: number; kind: 'plain' };

/**
 * Code units of the raw body per message. Parts are transferred, never copied, and only the slices on screen are
 * ever read out as text, so their size only bounds the worker's own steps.
 */
export const PART = 1 << 18;

/** Input characters formatted between two looks at the message queue. */
export const SLICE = 1 << 17;

function isHighSurrogate(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff;
}

/**
 * Posts the head (with the body's UTF-8 size) and the raw text in parts (unless the page has it already), then
 * the pretty-printed text in parts, or 'plain' when the body is not JSON or its formatted form would be out of
 * proportion (deep nesting). Parts end anywhere but inside a surrogate pair. `next` schedules the following
 * slice; `cancelled` says whether a newer body has arrived.
 */
export function formatBody(
  id: number,
  body: string,
  head: ResponseHead | null,
  post: (m: BodyMessage) => void,
  next: (slice: () => void) => void,
  cancelled: () => boolean,
): void {
  if (head) {
    post({ id, kind: 'head', head, bytes: bodySize(body) });
    for (let at = 0; ;) {
      let end = Math.min(body.length, at + PART);
      if (end < body.length && isHighSurrogate(body.charCodeAt(end - 1))) end--;
      const text = body.slice(at, end);
      post({
        id,
        kind: 'part',
        view: 'raw',
        units: toUnits(text),
        starts: lineStarts(text, at, at === 0),
        done: end === body.length,
      });
      if (end === body.length) break;
      at = end;
    }
  }
  const printer = new JsonPrettyPrinter(body, 4 * body.length + (1 << 20));
  let written = 0;
  const slice = () => {
    if (cancelled()) return;
    const progress = printer.step(SLICE);
    if (progress === 'invalid') return post({ id, kind: 'plain' });
    const text = printer.take();
    const done = progress === 'done';
    if (text.length > 0 || done) {
      post({
        id,
        kind: 'part',
        view: 'pretty',
        units: toUnits(text),
        starts: lineStarts(text, written, written === 0),
        done,
      });
      written += text.length;
    }
    if (!done) next(slice);
  };
  slice();
}

/**
 * What the worker is given: a body the page already shows raw; the handoff address of a body read apart as raw
 * text, with the rest of its response (head); or the address of a whole send_request result to read first.
 */
export type BodyJob = { id: number; body: string } | { id: number; url: string; head?: ResponseHead };

/** The response of a handed-off text: the raw body when the head came inline, else the whole result's JSON. */
export function readResponse(text: string, head?: ResponseHead): SendResponse {
  if (head) return { ...head, body: text };
  const r = JSON.parse(text) as SendResponse;
  if (!r || typeof r !== 'object' || typeof r.body !== 'string') throw new SyntaxError('the result is not a response');
  return r;
}
