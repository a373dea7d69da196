// The text model of the body views: a body as chunks of whole lines with an index of where each line starts, the
// rows those lines wrap into at a given width, and search. Reading a line or a row costs the same whatever the
// body's size; building an index is the worker's part.

/** Offsets at which the lines of `text` start ("\n" ends a line). */
export function lineStarts(text: string): Uint32Array {
  let n = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
  const starts = new Uint32Array(n);
  let k = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts[k++] = i + 1;
  return starts;
}

interface Chunk {
  text: string;
  starts: Uint32Array;
  firstLine: number;
  /** Offset of the chunk's first character in the whole text (chunks are joined by "\n"). */
  base: number;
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

/** A text held as chunks of whole lines; chunk boundaries are line breaks. */
export class TextLines {
  readonly chunks: Chunk[] = [];
  lineCount = 0;
  length = -1;

  constructor(text?: string, starts?: Uint32Array) {
    if (text !== undefined) this.append(text, starts ?? lineStarts(text));
  }

  append(text: string, starts: Uint32Array): void {
    this.chunks.push({ text, starts, firstLine: this.lineCount, base: this.length + 1 });
    this.lineCount += starts.length;
    this.length += text.length + 1;
  }

  private chunkOfLine(line: number): Chunk {
    return this.chunks[upperBound(this.chunks.length, (i) => this.chunks[i].firstLine <= line) - 1];
  }

  line(i: number): string {
    const c = this.chunkOfLine(i);
    const k = i - c.firstLine;
    const end = k + 1 < c.starts.length ? c.starts[k + 1] - 1 : c.text.length;
    return c.text.slice(c.starts[k], end);
  }

  lineLength(i: number): number {
    const c = this.chunkOfLine(i);
    const k = i - c.firstLine;
    return (k + 1 < c.starts.length ? c.starts[k + 1] - 1 : c.text.length) - c.starts[k];
  }

  lineOffset(i: number): number {
    const c = this.chunkOfLine(i);
    return c.base + c.starts[i - c.firstLine];
  }

  /** The line holding the character at `offset` of the whole text. */
  lineAt(offset: number): number {
    const c = this.chunks[upperBound(this.chunks.length, (i) => this.chunks[i].base <= offset) - 1];
    return c.firstLine + upperBound(c.starts.length, (k) => c.starts[k] <= offset - c.base) - 1;
  }

  text(): string {
    return this.chunks.length === 1 ? this.chunks[0].text : this.chunks.map((c) => c.text).join('\n');
  }
}

/** Where lines wrap into rows of `cols` characters; an empty line is one row. */
export class RowMap {
  // Per chunk, the running count of rows at the end of each of its lines.
  private ends: Uint32Array[] = [];
  private firstRows: number[] = [];
  rows = 0;

  constructor(
    readonly lines: TextLines,
    readonly cols: number,
  ) {
    this.update();
  }

  /** Takes in chunks appended to the lines since the last call. */
  update(): void {
    for (let ci = this.ends.length; ci < this.lines.chunks.length; ci++) {
      const c = this.lines.chunks[ci];
      const ends = new Uint32Array(c.starts.length);
      let rows = 0;
      for (let k = 0; k < c.starts.length; k++) {
        const len = (k + 1 < c.starts.length ? c.starts[k + 1] - 1 : c.text.length) - c.starts[k];
        rows += len === 0 ? 1 : Math.ceil(len / this.cols);
        ends[k] = rows;
      }
      this.ends.push(ends);
      this.firstRows.push(this.rows);
      this.rows += rows;
    }
  }

  /** The line shown on `row` and the column at which the row starts. */
  at(row: number): { line: number; col: number } {
    const ci = upperBound(this.firstRows.length, (i) => this.firstRows[i] <= row) - 1;
    const ends = this.ends[ci];
    const r = row - this.firstRows[ci];
    const k = upperBound(ends.length, (i) => ends[i] <= r);
    const lineFirstRow = k === 0 ? 0 : ends[k - 1];
    return { line: this.lines.chunks[ci].firstLine + k, col: (r - lineFirstRow) * this.cols };
  }

  /** The row that shows column `col` of `line`. */
  rowOf(line: number, col: number): number {
    const ci = upperBound(this.lines.chunks.length, (i) => this.lines.chunks[i].firstLine <= line) - 1;
    const k = line - this.lines.chunks[ci].firstLine;
    return this.firstRows[ci] + (k === 0 ? 0 : this.ends[ci][k - 1]) + Math.floor(col / this.cols);
  }
}

/** A search pattern: the query as typed, any case. */
export function searchPattern(query: string): RegExp {
  return new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'giu');
}

const SLICE = 1 << 20;

/**
 * Finds every hit of `query` in the whole text, a slice at a time: each call of the generator's next() searches
 * about a megabyte and yields the offsets (in the whole text) found so far, up to `limit` of them. Hits never cross
 * a line break.
 */
export function* searchText(lines: TextLines, query: string, limit = Infinity): Generator<number[], number[]> {
  const found: number[] = [];
  if (query === '') return found;
  const pattern = searchPattern(query);
  const overlap = query.length - 1;
  for (const chunk of lines.chunks) {
    for (let start = 0; start < chunk.text.length; start += SLICE) {
      const end = Math.min(chunk.text.length, start + SLICE + overlap);
      const slice = chunk.text.slice(start, end);
      pattern.lastIndex = 0;
      for (let m = pattern.exec(slice); m; m = pattern.exec(slice)) {
        if (m.index >= SLICE) break;
        found.push(chunk.base + start + m.index);
        if (found.length >= limit) return found;
      }
      yield found;
    }
  }
  return found;
}
