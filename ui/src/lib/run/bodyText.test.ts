import { describe, expect, it } from 'vitest';
import { formatBody, type BodyMessage } from './bodyJob';
import { lineStarts, RowMap, searchText, TextLines } from './bodyText';

/** The same text as chunks split at the given line breaks, as the worker sends it. */
function chunked(text: string, at: number[]): TextLines {
  const parts = text.split('\n');
  const lines = new TextLines();
  let from = 0;
  for (const to of [...at, parts.length]) {
    const part = parts.slice(from, to).join('\n');
    lines.append(part, lineStarts(part));
    from = to;
  }
  return lines;
}

const TEXT = 'first\n\nthird line is longer!\nx\n\nlast';

describe('TextLines', () => {
  it.each([
    ['one chunk', [] as number[]],
    ['several chunks', [1, 3, 4]],
  ])('reads every line and offset of %s as the whole text would', (_n, at) => {
    const lines = chunked(TEXT, at);
    const expected = TEXT.split('\n');
    expect(lines.lineCount).toBe(expected.length);
    expect(lines.length).toBe(TEXT.length);
    expect(lines.text()).toBe(TEXT);
    let offset = 0;
    expected.forEach((line, i) => {
      expect(lines.line(i)).toBe(line);
      expect(lines.lineLength(i)).toBe(line.length);
      expect(lines.lineOffset(i)).toBe(offset);
      for (let k = 0; k <= line.length; k++) expect(lines.lineAt(offset + k)).toBe(i);
      offset += line.length + 1;
    });
  });

  it('indexes a text without line breaks and an empty one as one line', () => {
    expect([...lineStarts('abc')]).toEqual([0]);
    expect([...lineStarts('')]).toEqual([0]);
    expect([...lineStarts('a\r\nb\n')]).toEqual([0, 3, 5]);
  });
});

describe('RowMap', () => {
  it('wraps lines into rows of a width and finds them both ways, across chunks', () => {
    const lines = chunked(TEXT, [2, 4]);
    const map = new RowMap(lines, 5);
    // first | (empty) | third line is longer! (21 → 5 rows) | x | (empty) | last
    expect(map.rows).toBe(1 + 1 + 5 + 1 + 1 + 1);
    const rows = Array.from({ length: map.rows }, (_, r) => map.at(r));
    expect(rows).toEqual([
      { line: 0, col: 0 },
      { line: 1, col: 0 },
      { line: 2, col: 0 },
      { line: 2, col: 5 },
      { line: 2, col: 10 },
      { line: 2, col: 15 },
      { line: 2, col: 20 },
      { line: 3, col: 0 },
      { line: 4, col: 0 },
      { line: 5, col: 0 },
    ]);
    rows.forEach(({ line, col }, r) => expect(map.rowOf(line, col + 2)).toBe(r));
  });

  it('takes in chunks appended later', () => {
    const lines = new TextLines('a\nbb', lineStarts('a\nbb'));
    const map = new RowMap(lines, 1);
    expect(map.rows).toBe(3);
    lines.append('ccc', lineStarts('ccc'));
    map.update();
    expect(map.rows).toBe(6);
    expect(map.at(5)).toEqual({ line: 2, col: 2 });
  });
});

describe('searchText', () => {
  it('finds every hit in any case, across chunks and slice boundaries, up to a limit', () => {
    // Slices are a megabyte: a hit straddling the boundary of two slices is found once.
    const big = 'x'.repeat((1 << 20) - 2) + 'Needle' + 'x'.repeat(10) + '\nneedle';
    const lines = chunked(`${big}\nNEEDLE and needle`, [1]);
    const steps = searchText(lines, 'needle');
    let r = steps.next();
    let yields = 0;
    while (!r.done) {
      yields++;
      r = steps.next();
    }
    const first = (1 << 20) - 2;
    const second = big.length - 6;
    expect(r.value).toEqual([first, second, big.length + 1, big.length + 12]);
    expect(yields).toBeGreaterThan(1);
    expect(lines.text().slice(first, first + 6)).toBe('Needle');

    const limited = searchText(lines, 'needle', 2);
    let l = limited.next();
    while (!l.done) l = limited.next();
    expect(l.value).toEqual([first, second]);
  });

  it('takes the query as text, not as a pattern', () => {
    const lines = new TextLines('a.b axb (a) [x]');
    const all = (q: string) => {
      const s = searchText(lines, q);
      let r = s.next();
      while (!r.done) r = s.next();
      return r.value;
    };
    expect(all('a.b')).toEqual([0]);
    expect(all('(a)')).toEqual([8]);
    expect(all('[x]')).toEqual([12]);
    expect(all('')).toEqual([]);
  });
});

describe('formatBody', () => {
  function run(body: string): BodyMessage[] {
    const messages: BodyMessage[] = [];
    formatBody(
      1,
      body,
      (m) => messages.push(m),
      (slice) => slice(),
      () => false,
    );
    return messages;
  }

  it('sends the size and line index first, then the pretty text in chunks of whole lines', () => {
    const value = {
      items: Array.from({ length: 40000 }, (_, i) => ({ id: i, big: 12345678901234567890n.toString() })),
    };
    const body = JSON.stringify(value).replace(/"big":"(\d+)"/g, '"big":$1');
    const messages = run(body);
    expect(messages[0]).toMatchObject({ kind: 'raw', bytes: body.length });
    const chunks = messages.slice(1) as Extract<BodyMessage, { kind: 'pretty' }>[];
    expect(chunks.length).toBeGreaterThan(1);
    expect(chunks.every((c) => c.kind === 'pretty')).toBe(true);
    expect(chunks.map((c) => c.done)).toEqual([...chunks.slice(1).map(() => false), true]);
    const lines = new TextLines();
    for (const c of chunks) lines.append(c.text, c.starts);
    const pretty = lines.text();
    expect(pretty).toBe(
      JSON.stringify(JSON.parse(body), null, 2).replace(/"big": 12345678901234567000/g, '"big": 12345678901234567890'),
    );
    expect(lines.lineCount).toBe(pretty.split('\n').length);
  });

  it.each([
    ['not JSON', '<html>é</html>', 15],
    ['JSON cut short', '{"a": [1, 2', 11],
    ['nesting whose formatted text would be out of proportion', '['.repeat(3000) + ']'.repeat(3000), 6000],
  ])('sends %s as plain text', (_n, body, bytes) => {
    const messages = run(body);
    expect(messages[0]).toMatchObject({ kind: 'raw', bytes });
    expect(messages[messages.length - 1]).toEqual({ id: 1, kind: 'plain' });
  });

  it('stops when a newer body arrives', () => {
    const messages: BodyMessage[] = [];
    let pending: (() => void) | undefined;
    let newer = false;
    formatBody(
      1,
      JSON.stringify(Array.from({ length: 200000 }, (_, i) => i)),
      (m) => messages.push(m),
      (s) => (pending = s),
      () => newer,
    );
    const before = messages.length;
    newer = true;
    pending!();
    expect(messages.length).toBe(before);
  });
});
