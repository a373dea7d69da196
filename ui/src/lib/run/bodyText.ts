// The text model of the body views: a body as parts of code units that need not end at line breaks, an index of
// where each line starts, the rows those lines wrap into at a given width, and search. The parts come from the
// worker as transferred arrays, so a large body never becomes one string on the page: only the slices on screen
// are read out as text. Reading a line or a row costs the same whatever the body's size.

import type { BodySource } from '../core/types';

export type { BodySource };

/** Code units of a part: bytes when every unit is ASCII (so that they are its UTF-8 too), else UTF-16. */
export type Units = Uint8Array | Uint16Array;
export type Part = string | Units;

const encoder = new TextEncoder();
const ascii = new TextDecoder('utf-8');
const utf16 = new TextDecoder('utf-16le');

/** The code units of `text`, as bytes when it is all ASCII. */
export function toUnits(text: string): Units {
  const bytes = encoder.encode(text);
  if (bytes.length === text.length) return bytes;
  const units = new Uint16Array(text.length);
  for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
  return units;
}

function decode(part: Part, from: number, to: number): string {
  if (typeof part === 'string') return part.slice(from, to);
  let units = part.subarray(from, to);
  if (units.length < 256) return String.fromCharCode(...units);
  if (units instanceof Uint8Array) return ascii.decode(units);
  // A slice may cut a pair: its halves stay as they are, as String.prototype.slice keeps them.
  let head = '';
  let tail = '';
  if ((units[0] & 0xfc00) === 0xdc00) {
    head = String.fromCharCode(units[0]);
    units = units.subarray(1);
  }
  if ((units[units.length - 1] & 0xfc00) === 0xd800) {
    tail = String.fromCharCode(units[units.length - 1]);
    units = units.subarray(0, -1);
  }
  return head + utf16.decode(units) + tail;
}

/**
 * Offsets at which the lines of `text` start ("\n" ends a line), shifted by `base`. `first` says whether the text
 * begins a line of its own (the first part of a body does; a later part continues the previous one's last line).
 */
export function lineStarts(text: string, base = 0, first = true): Uint32Array {
  let n = first ? 1 : 0;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
  const starts = new Uint32Array(n);
  let k = 0;
  if (first) starts[k++] = base;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts[k++] = base + i + 1;
  return starts;
}

function upperBound(count: number, atMost: (i: number) => boolean): number {
  // The number of leading indices i for which atMost(i) holds (a monotone predicate).
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (atMost(mid)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Characters turned into UTF-8 per task when a whole text is handed over. */
const BLOB_STEP = 1 << 22;

/** A block of the line index: the starts of consecutive lines, from line `first` on. */
interface StartBlock {
  starts: Uint32Array;
  first: number;
}

/** A text held as parts of code units, with its line index; parts and lines are appended as they arrive. */
export class TextLines implements BodySource {
  private readonly parts: Part[] = [];
  private readonly bases: number[] = [];
  readonly blocks: StartBlock[] = [];
  lineCount = 0;
  length = 0;

  constructor(text?: string) {
    if (text !== undefined) this.append(text, lineStarts(text));
  }

  /** Appends a part and the starts (offsets in the whole text) of the lines that begin within it. */
  append(part: Part, starts: Uint32Array): void {
    if (part.length > 0) {
      this.parts.push(part);
      this.bases.push(this.length);
      this.length += part.length;
    }
    if (starts.length > 0) {
      this.blocks.push({ starts, first: this.lineCount });
      this.lineCount += starts.length;
    }
  }

  /** The characters [from, to) of the whole text. */
  slice(from: number, to: number): string {
    from = Math.max(0, from);
    to = Math.min(this.length, to);
    if (from >= to) return '';
    let p = upperBound(this.parts.length, (i) => this.bases[i] <= from) - 1;
    let out = '';
    for (; p < this.parts.length && this.bases[p] < to; p++) {
      const base = this.bases[p];
      out += decode(this.parts[p], Math.max(0, from - base), Math.min(this.parts[p].length, to - base));
    }
    return out;
  }

  private block(line: number): StartBlock {
    return this.blocks[upperBound(this.blocks.length, (i) => this.blocks[i].first <= line) - 1];
  }

  lineOffset(i: number): number {
    const b = this.block(i);
    return b.starts[i - b.first];
  }

  /** Where line `i` ends, before its line break; the last line runs to the end of the text so far. */
  lineEnd(i: number): number {
    return i + 1 < this.lineCount ? this.lineOffset(i + 1) - 1 : this.length;
  }

  lineLength(i: number): number {
    return this.lineEnd(i) - this.lineOffset(i);
  }

  line(i: number): string {
    return this.slice(this.lineOffset(i), this.lineEnd(i));
  }

  /** The line holding the character at `offset`. */
  lineAt(offset: number): number {
    const b = this.blocks[upperBound(this.blocks.length, (i) => this.blocks[i].starts[0] <= offset) - 1];
    return b.first + upperBound(b.starts.length, (k) => b.starts[k] <= offset) - 1;
  }

  /** The whole text as one string: only for small texts, or on a user's request. */
  text(): string {
    return this.slice(0, this.length);
  }

  /**
   * The whole text as UTF-8, without ever making it one string: ASCII parts are their own UTF-8, the others are
   * read out as text. The work is spread over tasks of about `BLOB_STEP` characters each.
   */
  async blob(type: string): Promise<Blob> {
    const blobs: Blob[] = [];
    let batch: BlobPart[] = [];
    let size = 0;
    for (const part of this.parts) {
      batch.push(
        typeof part === 'string' || part instanceof Uint16Array
          ? decode(part, 0, part.length)
          : (part as Uint8Array<ArrayBuffer>),
      );
      size += part.length;
      if (size >= BLOB_STEP) {
        blobs.push(new Blob(batch));
        batch = [];
        size = 0;
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    blobs.push(new Blob(batch));
    return new Blob(blobs, { type });
  }
}

/** Where lines wrap into rows of `cols` characters; an empty line is one row. */
export class RowMap {
  // Per block of the line index, the running count of rows at the end of each of its lines.
  private ends: Uint32Array[] = [];
  private firstRows: number[] = [];
  rows = 0;

  constructor(
    readonly lines: TextLines,
    readonly cols: number,
  ) {
    this.update();
  }

  /**
   * Takes in what was appended since the last call. Of what was counted before, only the last line can change: it
   * may have grown, and it now ends where the next block starts.
   */
  update(): void {
    const blocks = this.lines.blocks;
    const n = this.ends.length;
    if (n > 0) {
      const ends = this.ends[n - 1];
      const k = ends.length - 1;
      const before = ends[k] - (k === 0 ? 0 : ends[k - 1]);
      const after = this.rowsOf(this.lines.lineEnd(blocks[n - 1].first + k) - blocks[n - 1].starts[k]);
      ends[k] += after - before;
      this.rows += after - before;
    }
    for (let bi = n; bi < blocks.length; bi++) {
      const { starts, first } = blocks[bi];
      const ends = new Uint32Array(starts.length);
      let rows = 0;
      for (let k = 0; k + 1 < starts.length; k++) {
        rows += this.rowsOf(starts[k + 1] - 1 - starts[k]);
        ends[k] = rows;
      }
      const last = starts.length - 1;
      rows += this.rowsOf(this.lines.lineEnd(first + last) - starts[last]);
      ends[last] = rows;
      this.ends.push(ends);
      this.firstRows.push(this.rows);
      this.rows += rows;
    }
  }

  private rowsOf(length: number): number {
    return length === 0 ? 1 : Math.ceil(length / this.cols);
  }

  /** The line shown on `row` and the column at which the row starts. */
  at(row: number): { line: number; col: number } {
    const bi = upperBound(this.firstRows.length, (i) => this.firstRows[i] <= row) - 1;
    const ends = this.ends[bi];
    const r = row - this.firstRows[bi];
    const k = Math.min(
      upperBound(ends.length, (i) => ends[i] <= r),
      ends.length - 1,
    );
    const lineFirstRow = k === 0 ? 0 : ends[k - 1];
    return { line: this.lines.blocks[bi].first + k, col: (r - lineFirstRow) * this.cols };
  }

  /** The row that shows column `col` of `line`. */
  rowOf(line: number, col: number): number {
    const blocks = this.lines.blocks;
    const bi = upperBound(blocks.length, (i) => blocks[i].first <= line) - 1;
    const k = line - blocks[bi].first;
    return this.firstRows[bi] + (k === 0 ? 0 : this.ends[bi][k - 1]) + Math.floor(col / this.cols);
  }
}

/** A search pattern: the query as typed, any case. */
export function searchPattern(query: string): RegExp {
  return new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu');
}

/** Characters searched per step. */
export const SEARCH_SLICE = 1 << 18;

/**
 * Finds every hit of `query` in the whole text, a slice at a time: each call of the generator's next() searches
 * one slice and yields the offsets found so far, up to `limit` of them. A query holds no line break, so a hit never
 * crosses one.
 */
export function* searchText(lines: TextLines, query: string, limit = Infinity): Generator<number[], number[]> {
  const found: number[] = [];
  if (query === '') return found;
  const pattern = searchPattern(query);
  const overlap = query.length - 1;
  for (let start = 0; start < lines.length; start += SEARCH_SLICE) {
    const slice = lines.slice(start, start + SEARCH_SLICE + overlap);
    pattern.lastIndex = 0;
    for (let m = pattern.exec(slice); m; m = pattern.exec(slice)) {
      if (m.index >= SEARCH_SLICE) break;
      found.push(start + m.index);
      if (found.length >= limit) return found;
    }
    yield found;
  }
  return found;
}
