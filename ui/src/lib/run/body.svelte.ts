import { CoreError, errorText, fetchHandoff, type Handoff } from '../bridge/bridge';
import type { SendResponse } from '../core/types';
import { formatBody, readResponse, type BodyJob, type BodyMessage } from './bodyJob';
import { searchText, TextLines } from './bodyText';

export type BodyView = 'body' | 'raw';

/** Hits kept for one search; the count says when there are more. */
export const MAX_HITS = 100_000;

function startWorker(onMessage: (m: BodyMessage) => void): Worker | null {
  if (typeof Worker === 'undefined') return null;
  const worker = new Worker(new URL('./bodyWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (e: MessageEvent<BodyMessage>) => onMessage(e.data);
  return worker;
}

// The body of the response on show: its raw lines at once, its pretty-printed lines as the worker sends them,
// and the search within whichever of the two the panel shows.
class ResponseBody {
  raw = $state.raw<TextLines | null>(null);
  pretty = $state.raw<TextLines | null>(null);
  /** Formatting has ended: `pretty` is whole, or the body is not JSON (`plain`). */
  settled = $state(false);
  plain = $state(false);
  /** The body's size in UTF-8 bytes, once counted. */
  bytes = $state<number | null>(null);
  /** Bumped when lines are appended, since the line lists change in place. */
  revision = $state(0);

  private text = '';
  private id = 0;
  private worker: Worker | null | undefined;
  private waiting: (() => void)[] = [];
  private arriving: { id: number; resolve: (r: SendResponse) => void; reject: (e: Error) => void } | null = null;
  // A handed-off response while its body's parts come in.
  private incoming: { response: SendResponse; length: number } | null = null;
  private decoder: TextDecoder | null = null;

  private begin(text: string): number {
    this.id++;
    this.text = text;
    this.raw = null;
    this.pretty = null;
    this.settled = false;
    this.plain = false;
    this.bytes = null;
    this.arriving?.reject(new CoreError('the response changed', 'cancelled'));
    this.arriving = null;
    this.incoming = null;
    search.reset();
    if (this.worker === undefined) this.worker = startWorker((m) => this.receive(m));
    return this.id;
  }

  private run(id: number, job: BodyJob): void {
    // Handing a large body over costs a copy: it gets a task of its own rather than lengthening the one that
    // parsed the reply.
    const worker = this.worker;
    if (worker) setTimeout(() => id === this.id && worker.postMessage(job), 0);
    else if ('body' in job) this.formatInPlace(id, job.body);
    else
      fetchHandoff({ url: job.url, bytes: 0 })
        .then(readResponse)
        .then((response) => {
          this.receive({ id, kind: 'response', response, length: response.body.length });
          if (id === this.id) this.formatInPlace(id, response.body);
        })
        .catch((e: unknown) => this.receive({ id, kind: 'failed', message: errorText(e) }));
  }

  private formatInPlace(id: number, body: string): void {
    formatBody(
      id,
      body,
      (m) => this.receive(m),
      (slice) => slice(),
      () => this.id !== id,
    );
  }

  /** Shows `body`, unless it is already the one on show; the previous body's work is dropped. */
  show(body: string): void {
    if (body === this.text && this.id > 0) return;
    const id = this.begin(body);
    this.run(id, { id, body });
  }

  /**
   * Reads a handed-off send_request result off the main thread and shows its body; resolves with the response
   * once its body is here. The previous body's work is dropped.
   */
  receiveHandedOff(handoff: Handoff): Promise<SendResponse> {
    const id = this.begin('');
    const arriving = new Promise<SendResponse>((resolve, reject) => (this.arriving = { id, resolve, reject }));
    this.run(id, { id, url: handoff.url });
    return arriving;
  }

  private receive(m: BodyMessage): void {
    if (m.id !== this.id) return;
    if (m.kind === 'response') {
      this.text = m.response.body;
      this.incoming = { response: m.response, length: m.length };
      return this.arrived();
    }
    if (m.kind === 'part') {
      this.decoder ??= new TextDecoder('utf-16le');
      // Joined strings stay a rope until first read, so each part costs only its own decoding.
      this.text += this.decoder.decode(m.units);
      return this.arrived();
    }
    if (m.kind === 'failed') {
      const arriving = this.arriving;
      this.arriving = null;
      return arriving?.reject(new CoreError(m.message, 'other'));
    }
    if (m.kind === 'raw') {
      this.bytes = m.bytes;
      this.raw = new TextLines(this.text, m.starts);
    } else if (m.kind === 'plain') {
      this.plain = true;
      this.pretty = null;
      this.settle();
    } else {
      if (!this.pretty) this.pretty = new TextLines();
      this.pretty.append(m.text, m.starts);
      this.revision++;
      if (m.done) this.settle();
    }
  }

  private arrived(): void {
    const incoming = this.incoming;
    if (!incoming || this.text.length < incoming.length) return;
    this.incoming = null;
    const arriving = this.arriving;
    this.arriving = null;
    arriving?.resolve({ ...incoming.response, body: this.text });
  }

  private settle(): void {
    this.settled = true;
    // A worker keeps what it formatted until its collector runs; ending it gives a large body's copies back
    // at once. The next body starts a new one.
    this.worker?.terminate();
    this.worker = undefined;
    for (const w of this.waiting.splice(0)) w();
  }

  /** The lines a view shows: the formatted body once its first lines are in, else the text as received. */
  lines(view: BodyView): TextLines | null {
    return view === 'body' && this.pretty ? this.pretty : this.raw;
  }

  /** Whether `view` colours its lines as JSON. */
  coloured(view: BodyView): boolean {
    return view === 'body' && this.pretty !== null;
  }

  /**
   * What "Copy body" copies: the pretty-printed body when it is JSON, else the body as received; a promise while
   * the formatting is still under way.
   */
  copyText(): string | Promise<string> {
    const whole = () => (this.pretty ? this.pretty.text() : this.text);
    if (this.settled) return whole();
    const id = this.id;
    return new Promise<string>((resolve, reject) =>
      this.waiting.push(() => (id === this.id ? resolve(whole()) : reject(new Error('the response changed')))),
    );
  }
}

export const responseBody = new ResponseBody();

// Search within the shown body. It runs a slice at a time between frames, so a long body never blocks the
// window; hits are offsets in the searched text.
class BodySearch {
  open = $state(false);
  query = $state('');
  hits = $state.raw<number[]>([]);
  current = $state(-1);
  running = $state(false);
  /** More hits than MAX_HITS were found. */
  capped = $state(false);
  /** The text searched, so that the view can tell whether the hits are its own. */
  target = $state.raw<TextLines | null>(null);
  private run = 0;

  reset(): void {
    this.run++;
    this.hits = [];
    this.current = -1;
    this.running = false;
    this.capped = false;
    this.target = null;
  }

  /** Searches `lines` for the query; resolves when the whole text has been searched (or a newer search began). */
  async start(lines: TextLines | null): Promise<void> {
    this.reset();
    const run = this.run;
    this.target = lines;
    if (!lines || this.query === '') return;
    this.running = true;
    const steps = searchText(lines, this.query, MAX_HITS + 1);
    for (;;) {
      const deadline = performance.now() + 8;
      let r = steps.next();
      while (!r.done && performance.now() < deadline) r = steps.next();
      if (run !== this.run) return;
      this.capped = r.value.length > MAX_HITS;
      this.hits = r.value.slice(0, MAX_HITS);
      if (this.current < 0 && this.hits.length > 0) this.current = 0;
      if (r.done) break;
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (run !== this.run) return;
    }
    this.running = false;
  }

  /** Moves to the next hit (or the previous one with `by` = -1), round the end. */
  move(by: 1 | -1): void {
    const n = this.hits.length;
    if (n === 0) return;
    this.current = (((this.current + by) % n) + n) % n;
  }
}

export const search = new BodySearch();
