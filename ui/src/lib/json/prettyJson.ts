// Pretty-prints JSON from its text, token by token, so that every number and string keeps the exact text it was
// written with (12345678901234567890, 1.0, -0 and 1e400 would not survive a round trip through JSON.parse). The
// layout is the one of JSON.stringify(value, null, 2); duplicate keys stay as written.

const enum State {
  Value,
  FirstValue, // just after "["
  FirstKey, // just after "{"
  Key,
  Colon,
  After,
  End,
}

const ARRAY = 0;
const OBJECT = 1;

const NUMBER = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;
const HEX = /^[0-9a-fA-F]{4}$/;

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

/** End (exclusive) of the string starting with the quote at `start`, or -1 when it is not valid JSON. */
export function stringEnd(text: string, start: number): number {
  let i = start + 1;
  for (;;) {
    const c = text.charCodeAt(i);
    if (Number.isNaN(c) || c < 0x20) return -1;
    if (c === 0x22) return i + 1;
    if (c === 0x5c) {
      const e = text[i + 1];
      if (e === 'u') {
        if (!HEX.test(text.slice(i + 2, i + 6))) return -1;
        i += 6;
      } else if (e !== undefined && '"\\/bfnrt'.includes(e)) i += 2;
      else return -1;
    } else i++;
  }
}

export type Progress = 'more' | 'done' | 'invalid';

/**
 * A formatter that can stop and resume, so that a large body is formatted a slice at a time. `step` reads at least
 * `budget` more characters of input (whole tokens) and returns 'more', 'done', or 'invalid' for text that is not
 * one JSON value or whose formatted form would exceed `maxOutput` characters.
 */
export class JsonPrettyPrinter {
  private pos = 0;
  private readonly stack: number[] = [];
  private state = State.Value;
  private parts: string[] = [];
  private written = 0;
  private readonly indents: string[] = [''];

  constructor(
    private readonly text: string,
    private readonly maxOutput = Infinity,
  ) {}

  /** The formatted text produced since the last call. */
  take(): string {
    const out = this.parts.join('');
    this.parts = [];
    return out;
  }

  private emit(s: string): void {
    this.parts.push(s);
    this.written += s.length;
  }

  private newline(): void {
    const depth = this.stack.length;
    while (this.indents.length <= depth) this.indents.push(this.indents[this.indents.length - 1] + '  ');
    this.emit('\n' + this.indents[depth]);
  }

  step(budget = Infinity): Progress {
    const text = this.text;
    const stop = this.pos + budget;
    while (this.pos < stop) {
      let c = text.charCodeAt(this.pos);
      while (isSpace(c)) c = text.charCodeAt(++this.pos);
      if (this.written > this.maxOutput) return 'invalid';
      if (Number.isNaN(c)) return this.state === State.End ? 'done' : 'invalid';
      if (this.state === State.End) return 'invalid';
      if (!this.token(c)) return 'invalid';
    }
    return 'more';
  }

  // Reads the token starting with the character code `c`; false when it cannot stand there.
  private token(c: number): boolean {
    const text = this.text;
    switch (this.state) {
      case State.FirstValue:
      case State.FirstKey: {
        const close = this.state === State.FirstValue ? 0x5d : 0x7d;
        if (c === close) {
          this.emit(String.fromCharCode(c));
          this.pos++;
          return this.close();
        }
        this.newline();
        this.state = this.state === State.FirstValue ? State.Value : State.Key;
        return this.token(c);
      }
      case State.Key: {
        if (c !== 0x22) return false;
        const end = stringEnd(text, this.pos);
        if (end < 0) return false;
        this.emit(text.slice(this.pos, end));
        this.pos = end;
        this.state = State.Colon;
        return true;
      }
      case State.Colon:
        if (c !== 0x3a) return false;
        this.emit(': ');
        this.pos++;
        this.state = State.Value;
        return true;
      case State.After: {
        const top = this.stack[this.stack.length - 1];
        if (c === 0x2c) {
          this.pos++;
          this.emit(',');
          this.newline();
          this.state = top === ARRAY ? State.Value : State.Key;
          return true;
        }
        if ((c === 0x5d && top === ARRAY) || (c === 0x7d && top === OBJECT)) {
          this.stack.pop();
          this.newline();
          this.emit(String.fromCharCode(c));
          this.pos++;
          return this.afterValue();
        }
        return false;
      }
      case State.Value:
        return this.value(c);
      default:
        return false;
    }
  }

  private close(): boolean {
    this.stack.pop();
    return this.afterValue();
  }

  private afterValue(): boolean {
    this.state = this.stack.length === 0 ? State.End : State.After;
    return true;
  }

  private value(c: number): boolean {
    const text = this.text;
    if (c === 0x5b || c === 0x7b) {
      this.emit(String.fromCharCode(c));
      this.stack.push(c === 0x5b ? ARRAY : OBJECT);
      this.pos++;
      this.state = c === 0x5b ? State.FirstValue : State.FirstKey;
      return true;
    }
    let end: number;
    if (c === 0x22) end = stringEnd(text, this.pos);
    else if (c === 0x74 || c === 0x66 || c === 0x6e) {
      const word = c === 0x74 ? 'true' : c === 0x66 ? 'false' : 'null';
      end = text.startsWith(word, this.pos) ? this.pos + word.length : -1;
    } else {
      NUMBER.lastIndex = this.pos;
      end = NUMBER.test(text) ? NUMBER.lastIndex : -1;
    }
    if (end < 0) return false;
    this.emit(text.slice(this.pos, end));
    this.pos = end;
    return this.afterValue();
  }
}

/** The text pretty-printed with two-space indentation, every token as written; undefined when it is not JSON. */
export function prettyJson(text: string): string | undefined {
  const printer = new JsonPrettyPrinter(text);
  return printer.step() === 'done' ? printer.take() : undefined;
}
