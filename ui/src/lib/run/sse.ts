// Server-sent events read as they arrive, part by part, with the event-stream rules of line ends, fields and
// dispatch. Whatever a server sends, the parser holds at most a bounded amount: an event or a line longer than the
// bound keeps its beginning and says it was cut.

export interface StreamEvent {
  /** Milliseconds since the epoch when the event's last line arrived. */
  time: number;
  /** The event's type: "message" unless an `event` field named another. */
  event: string;
  /** The last event ID set so far (it carries over to the events after it). */
  id: string;
  data: string;
  /** The data was longer than the bound and only its beginning is kept. */
  cut: boolean;
}

/** Characters of one event's data kept at most (about 10 MB of text). */
export const MAX_EVENT_CHARS = 10 * 1024 * 1024;

export class EventStreamParser {
  private line = '';
  private lineCut = false;
  private started = false;
  /** The part before ended with CR: a LF opening the next one belongs to that line end. */
  private afterCr = false;
  private data: string[] = [];
  private dataChars = 0;
  private dataCut = false;
  private type = '';
  private lastId = '';
  /** The reconnection time the server asked for, in milliseconds, if it did. */
  retry: number | null = null;

  constructor(private readonly maxChars = MAX_EVENT_CHARS) {}

  /** Reads the next part of the stream; returns the events it completed. */
  push(text: string, now = Date.now()): StreamEvent[] {
    if (!this.started && text.length > 0) {
      this.started = true;
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    }
    const out: StreamEvent[] = [];
    let at = 0;
    if (this.afterCr && text.charCodeAt(0) === 10) at = 1;
    this.afterCr = false;
    while (at < text.length) {
      const lf = text.indexOf('\n', at);
      const cr = text.indexOf('\r', at);
      const end = lf < 0 ? cr : cr < 0 ? lf : Math.min(lf, cr);
      if (end < 0) {
        this.extendLine(text.slice(at));
        break;
      }
      this.extendLine(text.slice(at, end));
      this.endLine(out, now);
      if (text.charCodeAt(end) !== 13) at = end + 1;
      else if (end + 1 === text.length) {
        this.afterCr = true;
        at = text.length;
      } else at = text.charCodeAt(end + 1) === 10 ? end + 2 : end + 1;
    }
    return out;
  }

  /** The stream ended: an event without its closing blank line is not dispatched, as a browser does. */
  end(): void {
    this.line = '';
    this.resetEvent();
  }

  private extendLine(piece: string): void {
    if (this.lineCut || piece.length === 0) return;
    // A line longer than the bound keeps its beginning; the rest of it is dropped as it comes.
    const room = this.maxChars + 16 - this.line.length;
    if (piece.length > room) {
      this.line += piece.slice(0, room);
      this.lineCut = true;
    } else {
      this.line += piece;
    }
  }

  private endLine(out: StreamEvent[], now: number): void {
    const line = this.line;
    const cut = this.lineCut;
    this.line = '';
    this.lineCut = false;
    if (line === '') {
      if (this.data.length > 0) {
        out.push({
          time: now,
          event: this.type || 'message',
          id: this.lastId,
          data: this.data.join('\n'),
          cut: this.dataCut,
        });
      }
      this.resetEvent();
      return;
    }
    if (line.charCodeAt(0) === 58) return; // a comment
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.charCodeAt(0) === 32) value = value.slice(1);
    if (field === 'data') this.addData(value, cut);
    else if (field === 'event') this.type = value;
    else if (field === 'id') {
      if (!value.includes('\0')) this.lastId = value;
    } else if (field === 'retry') {
      if (/^[0-9]+$/.test(value)) this.retry = Number(value);
    }
  }

  private addData(value: string, cut: boolean): void {
    if (cut) this.dataCut = true;
    const room = this.maxChars - this.dataChars;
    if (room <= 0) {
      this.dataCut = true;
      return;
    }
    const kept = value.length > room ? value.slice(0, room) : value;
    if (kept.length < value.length) this.dataCut = true;
    this.data.push(kept);
    this.dataChars += kept.length + 1;
  }

  private resetEvent(): void {
    this.data = [];
    this.dataChars = 0;
    this.dataCut = false;
    this.type = '';
  }
}

/** Records of newline-delimited JSON as they arrive: one per non-blank line, LF or CRLF ended. */
export class LineSplitter {
  private rest = '';
  private restCut = false;

  constructor(private readonly maxChars = MAX_EVENT_CHARS) {}

  push(text: string): { line: string; cut: boolean }[] {
    const out: { line: string; cut: boolean }[] = [];
    let at = 0;
    for (let nl = text.indexOf('\n'); nl >= 0; nl = text.indexOf('\n', at)) {
      this.add(text.slice(at, nl));
      this.take(out);
      at = nl + 1;
    }
    this.add(text.slice(at));
    return out;
  }

  /** The stream ended: a last line without its line end is still a record. */
  end(): { line: string; cut: boolean }[] {
    const out: { line: string; cut: boolean }[] = [];
    this.take(out);
    return out;
  }

  private add(piece: string): void {
    if (this.restCut) return;
    const room = this.maxChars - this.rest.length;
    if (piece.length > room) {
      this.rest += piece.slice(0, room);
      this.restCut = true;
    } else {
      this.rest += piece;
    }
  }

  private take(out: { line: string; cut: boolean }[]): void {
    const line = this.rest.endsWith('\r') ? this.rest.slice(0, -1) : this.rest;
    if (line.trim() !== '') out.push({ line, cut: this.restCut });
    this.rest = '';
    this.restCut = false;
  }
}

/** Data shown as indented JSON when it is JSON (an object or array), else as it came. */
export function prettyData(data: string): string {
  const first = data.trimStart().charAt(0);
  if ((first !== '{' && first !== '[') || data.length > 1 << 20) return data;
  try {
    return JSON.stringify(JSON.parse(data), null, 2);
  } catch {
    return data;
  }
}
