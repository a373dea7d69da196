// Cutting up and formatting of one response body, a slice at a time. The worker runs it; where there is no worker
// (unit tests) it runs in place. Every message carries the body's id, so that an answer for an older body is ignored.

import type { StreamEvent } from './sse';
import type { SendResponse } from '../core/types';
import { JsonPrettyPrinter } from '../json/prettyJson';
import { lineStarts, toUnits, type Units } from './bodyText';
import { bodySize } from '../core/format';

/** A response without its body. */
export type ResponseHead = Omit<SendResponse, 'body'>;

export type BodyMessage =
  | { id: number; kind: 'head'; head: ResponseHead; bytes: number | null; live?: boolean }
  | { id: number; kind: 'events'; events: StreamEvent[] }
  | { id: number; kind: 'part'; view: 'raw' | 'pretty'; units: Units; starts: Uint32Array; done: boolean }
  | { id: number; kind: 'failed'; message: string }
  | { id: number; kind: 'plain' };

/**
 * Code units of the raw body per message. Parts are transferred, never copied, and only the slices on screen are
 * ever read out as text, so a part costs the page only its share of the line index.
 */
export const PART = 1 << 20;

/** Input characters formatted between two looks at the message queue. */
export const SLICE = 1 << 17;

function isHighSurrogate(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff;
}

/**
 * Cuts a raw text into parts as it arrives and posts them; parts end anywhere but inside a surrogate pair. Keeps
 * the pieces, for formatting once the text is whole.
 */
export class RawParts {
  private pending = '';
  private at = 0;
  private finished = false;
  private readonly pieces: string[] = [];

  constructor(
    private readonly id: number,
    private readonly post: (m: BodyMessage) => void,
  ) {}

  /** With live, what came goes out at once (a stream shows as it arrives) rather than a whole part at a time. */
  add(text: string, done: boolean, live = false): void {
    this.pending += text;
    while (!this.finished && (this.pending.length >= PART || done || (live && this.pending.length > 0))) {
      let end = Math.min(this.pending.length, PART);
      if (end < this.pending.length && isHighSurrogate(this.pending.charCodeAt(end - 1))) end--;
      const piece = this.pending.slice(0, end);
      this.pending = this.pending.slice(end);
      this.finished = done && this.pending.length === 0;
      const starts = lineStarts(piece, this.at, this.at === 0 && this.pieces.length === 0);
      this.post({ id: this.id, kind: 'part', view: 'raw', units: toUnits(piece), starts, done: this.finished });
      this.pieces.push(piece);
      this.at += piece.length;
    }
  }

  /** The whole text, once done. */
  text(): string {
    return this.pieces.join('');
  }
}

/**
 * Posts the head (with the body's UTF-8 size) and the raw text in parts (unless the page has it already), then
 * the pretty-printed text in parts, or 'plain' when the body is not JSON or its formatted form would be out of
 * proportion (deep nesting). `next` schedules the following slice; `cancelled` says whether a newer body has
 * arrived.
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
    new RawParts(id, post).add(body, true);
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
      const starts = lineStarts(text, written, written === 0);
      post({ id, kind: 'part', view: 'pretty', units: toUnits(text), starts, done });
      written += text.length;
    }
    if (!done) next(slice);
  };
  slice();
}

/**
 * What the worker is given: a body the page already shows raw; the channel of a body sent apart as raw text (its
 * UTF-8 size, when known), with the rest of its response (head); or the channel of a whole send_request result to
 * read first. Each part it sends is acknowledged, so that parts never pile up on the page.
 */
export type BodyJob =
  | { id: number; body: string }
  | { id: number; url: string; head: ResponseHead; bytes: number | null }
  | { id: number; url: string };
export type ToWorker = BodyJob | { ack: number };

/** The response of a whole send_request result read from its channel. */
export function readResponse(text: string): SendResponse & { body: string } {
  const r = JSON.parse(text) as SendResponse & { body: string };
  if (!r || typeof r !== 'object' || typeof r.body !== 'string') throw new SyntaxError('the result is not a response');
  return r;
}
