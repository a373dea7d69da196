import { CoreError, errorText, readChannel, type Channel } from '../bridge/bridge';
import { formatBody, readResponse, type BodyJob, type BodyMessage, type ResponseHead, type ToWorker } from './bodyJob';
import { afterPaint } from '../ui/afterPaint';
import { searchText, TextLines, type BodySource } from './bodyText';
import { bodySize } from '../core/format';
import type { StreamEvent } from './sse';

export type BodyView = 'body' | 'raw';

/** A response as the panel holds it: a body read from a channel stays in the body model, never one string on the page. */
export type ShownResponse = ResponseHead & { body: BodySource };

/** Hits kept for one search; the count says when there are more. */
export const MAX_HITS = 100_000;

/** Above this many characters "Copy body" hands the clipboard UTF-8 built from the parts, not one string. */
const COPY_AS_STRING = 1 << 20;

/** Milliseconds between two redraws while a text is still arriving. */
const REDRAW = 250;

/** Milliseconds after a body settles before the next body's worker is started. */
const WARM = 1000;

function startWorker(onMessage: (m: BodyMessage) => void): Worker | null {
  if (typeof Worker === 'undefined') return null;
  const worker = new Worker(new URL('./bodyWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (e: MessageEvent<BodyMessage>) => onMessage(e.data);
  return worker;
}

// The body of the response on show: its raw text as it arrives, its pretty-printed text as the worker sends it,
// and the search within whichever of the two the panel shows. Other views of a body (a pipeline step's) have an
// instance of their own, without the panel's search.
export class ResponseBody {
  raw = $state.raw<TextLines | null>(null);
  pretty = $state.raw<TextLines | null>(null);
  /** Formatting has ended: `pretty` is whole, or the body is not JSON (`plain`). */
  settled = $state(false);
  plain = $state(false);
  /** The body's size in UTF-8 bytes, once counted. */
  bytes = $state<number | null>(null);
  /** Bumped when parts are appended, since the texts change in place. */
  revision = $state(0);
  /** The body is a stream still arriving. */
  streaming = $state(false);
  /** The events of a server-sent event stream, in order (appended in place); null for any other body. */
  events = $state.raw<StreamEvent[] | null>(null);
  private ends: (() => void)[] = [];

  private text: string | null = null;
  private id = 0;
  private worker: Worker | null | undefined;
  private waiting: (() => void)[] = [];
  private arriving: { resolve: (r: ShownResponse) => void; reject: (e: Error) => void } | null = null;
  private head: ResponseHead | null = null;
  private redraw: ReturnType<typeof setTimeout> | null = null;
  private warming: (() => void) | null = null;

  constructor(private readonly searched = true) {}

  private begin(text: string | null): number {
    this.id++;
    this.text = text;
    this.raw = null;
    this.pretty = null;
    this.settled = false;
    this.plain = false;
    this.bytes = null;
    this.head = null;
    this.streaming = false;
    this.events = null;
    this.ended();
    this.arriving?.reject(new CoreError('the response changed', 'cancelled'));
    this.arriving = null;
    if (this.searched) search.reset();
    this.prepare();
    return this.id;
  }

  /** Starts the worker ahead of a body, so that its start overlaps the wait for the response. */
  prepare(): void {
    this.warming?.();
    this.warming = null;
    if (this.worker === undefined) this.worker = startWorker((m) => this.receive(m));
  }

  /**
   * Starts the next body's worker once the window has been idle for `delayMs`: a worker's start holds the page up
   * for tens of milliseconds, which would otherwise fall in the task of the click that sends.
   */
  warm(delayMs = WARM): void {
    if (this.worker !== undefined || this.warming) return;
    let cancel = () => {};
    const timer = setTimeout(() => (cancel = afterPaint(() => this.prepare())), delayMs);
    this.warming = () => {
      clearTimeout(timer);
      cancel();
    };
  }

  private run(id: number, job: BodyJob): void {
    // Handing a body over costs a copy: it gets a task of its own rather than lengthening the one that parsed
    // the reply.
    const worker = this.worker;
    if (worker) setTimeout(() => id === this.id && worker.postMessage(job satisfies ToWorker), 0);
    else if ('body' in job) this.formatInPlace(id, job.body, null);
    else
      readChannel({ url: job.url, bytes: null })
        .then((text) => {
          const { body, ...head } = 'head' in job ? { ...job.head, body: text } : readResponse(text);
          this.formatInPlace(id, body, head);
        })
        .catch((e: unknown) => this.receive({ id, kind: 'failed', message: errorText(e) }));
  }

  private formatInPlace(id: number, body: string, head: ResponseHead | null): void {
    formatBody(
      id,
      body,
      head,
      (m) => this.receive(m),
      (slice) => slice(),
      () => this.id !== id,
    );
  }

  /** Shows `body`, unless it is already the one on show; the previous body's work is dropped. */
  show(body: string): void {
    if (body === this.text) return;
    const id = this.begin(body);
    this.raw = new TextLines(body);
    this.bytes = bodySize(body);
    this.run(id, { id, body });
  }

  /**
   * Reads a send_request result from its channel off the main thread and shows its body; resolves with the
   * response once the body's first part is here (the rest follows). With head, the channel carries the raw body
   * only. The previous body's work is dropped.
   */
  receiveChannel(channel: Channel, head?: ResponseHead): Promise<ShownResponse> {
    const id = this.begin(null);
    const arriving = new Promise<ShownResponse>((resolve, reject) => (this.arriving = { resolve, reject }));
    this.run(id, head ? { id, url: channel.url, head, bytes: channel.bytes } : { id, url: channel.url });
    return arriving;
  }

  private receive(m: BodyMessage): void {
    if (m.id !== this.id) return;
    if (m.kind === 'part') {
      // Acknowledged after a turn of the event loop, so that the page's own work goes between two parts.
      const worker = this.worker;
      if (worker) setTimeout(() => worker.postMessage({ ack: m.id } satisfies ToWorker), 0);
    }
    if (m.kind === 'head') {
      this.head = m.head;
      this.bytes = m.bytes;
      if (m.live) {
        // A stream shows its head at once; its text fills in as it comes.
        this.streaming = true;
        this.raw = new TextLines();
        const arriving = this.arriving;
        this.arriving = null;
        arriving?.resolve({ ...m.head, body: this.raw });
      }
    } else if (m.kind === 'events') {
      if (this.events === null) this.events = [];
      for (const e of m.events) this.events.push(e);
      this.grew(this.events.length === m.events.length);
    } else if (m.kind === 'failed') {
      const arriving = this.arriving;
      this.arriving = null;
      arriving?.reject(new CoreError(m.message, 'other'));
      this.ended();
    } else if (m.kind === 'plain') {
      this.plain = true;
      this.pretty = null;
      this.settle();
    } else if (m.view === 'raw') {
      const raw = this.raw ?? new TextLines();
      raw.append(m.units, m.starts);
      if (m.done && this.streaming) {
        this.streaming = false;
        this.ended();
      }
      this.grew(this.raw === null || m.done);
      this.raw = raw;
      const arriving = this.arriving;
      this.arriving = null;
      if (arriving && this.head) arriving.resolve({ ...this.head, body: raw });
    } else {
      const pretty = this.pretty ?? new TextLines();
      pretty.append(m.units, m.starts);
      this.grew(this.pretty === null || m.done);
      this.pretty = pretty;
      if (m.done) this.settle();
    }
  }

  /**
   * Redraws the views for appended parts: at once for a text's first and last, else at most every REDRAW ms, since
   * each redraw repaints the window while the rows on screen rarely change.
   */
  private grew(now: boolean): void {
    if (!now) {
      this.redraw ??= setTimeout(() => {
        this.redraw = null;
        this.revision++;
      }, REDRAW);
      return;
    }
    if (this.redraw !== null) clearTimeout(this.redraw);
    this.redraw = null;
    this.revision++;
  }

  /** Resolves when the body on show has all arrived (a stream ended), or gave way to another. */
  whenEnded(): Promise<void> {
    if (!this.streaming) return Promise.resolve();
    return new Promise((resolve) => this.ends.push(resolve));
  }

  private ended(): void {
    for (const e of this.ends.splice(0)) e();
  }

  private settle(): void {
    this.settled = true;
    // A worker keeps what it formatted until its collector runs; ending it gives a large body's copies back
    // at once. A fresh one is started for the next body once the window is idle.
    this.worker?.terminate();
    this.worker = undefined;
    this.warm();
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
   * What "Copy body" copies: the pretty-printed body when it is JSON, else the body as received. A large one is
   * handed over as UTF-8 built part by part; a promise while the formatting is still under way.
   */
  /** The body as it came, before any formatting. */
  rawText(): string {
    return this.raw?.text() ?? '';
  }

  copyText(): string | Promise<string | Blob> {
    const whole = (): string | Promise<Blob> => {
      const text = this.pretty ?? this.raw;
      if (!text) return '';
      return text.length <= COPY_AS_STRING ? text.text() : text.blob('text/plain');
    };
    if (this.settled) return whole();
    const id = this.id;
    return new Promise<string | Blob>((resolve, reject) =>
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
