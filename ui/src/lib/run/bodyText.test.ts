import { describe, expect, it } from 'vitest';
import { formatBody, PART, RawParts, type BodyMessage } from './bodyJob';
import { lineStarts, RowMap, SEARCH_SLICE, searchText, TextLines, toUnits } from './bodyText';

/** The text as parts cut at the given offsets (anywhere, not only at line breaks), as the worker sends it. */
function parted(text: string, at: number[]): TextLines {
  const lines = new TextLines();
  let from = 0;
  for (const to of [...at, text.length]) {
    const piece = text.slice(from, to);
    lines.append(toUnits(piece), lineStarts(piece, from, from === 0));
    from = to;
  }
  return lines;
}

function all(steps: Generator<number[], number[]>): number[] {
  let r = steps.next();
  while (!r.done) r = steps.next();
  return r.value;
}

const TEXT = 'first\n\nthird liné is longer!\nx\n\n😀 last';

describe('TextLines', () => {
  it.each([
    ['one part', [] as number[]],
    ['parts cut at line breaks', [6, 7, 30]],
    ['parts cut inside lines and right after a break', [3, 6, 12, 16, 31, 33]],
    ['one part per character', Array.from({ length: TEXT.length - 1 }, (_, i) => i + 1)],
  ])('reads every line, offset and slice of %s as the whole text would', (_n, at) => {
    const lines = parted(TEXT, at);
    const expected = TEXT.split('\n');
    expect(lines.lineCount).toBe(expected.length);
    expect(lines.length).toBe(TEXT.length);
    expect(lines.text()).toBe(TEXT);
    for (let a = 0; a <= TEXT.length; a += 3)
      for (let b = a; b <= TEXT.length + 2; b += 5) expect(lines.slice(a, b)).toBe(TEXT.slice(a, b));
    let offset = 0;
    expected.forEach((line, i) => {
      expect(lines.line(i)).toBe(line);
      expect(lines.lineLength(i)).toBe(line.length);
      expect(lines.lineOffset(i)).toBe(offset);
      for (let k = 0; k <= line.length; k++) expect(lines.lineAt(offset + k)).toBe(i);
      offset += line.length + 1;
    });
  });

  it('keeps ASCII parts as bytes and others as UTF-16 units', () => {
    expect(toUnits('plain {"a":1}')).toBeInstanceOf(Uint8Array);
    expect(toUnits('é')).toBeInstanceOf(Uint16Array);
    expect([...toUnits('a😀')]).toEqual([0x61, 0xd83d, 0xde00]);
  });

  it.each([
    ['abc', 0, true, [0]],
    ['', 0, true, [0]],
    ['a\r\nb\n', 0, true, [0, 3, 5]],
    ['a\nb', 10, false, [12]],
    ['no break', 10, false, []],
  ])('indexes the lines of %j from %d (first: %s)', (text, base, first, starts) => {
    expect([...lineStarts(text, base, first)]).toEqual(starts);
  });

  it('hands the whole text over as UTF-8, from byte and UTF-16 parts alike', async () => {
    const text = 'ascii\n' + 'é😀'.repeat(3) + '\nend';
    const lines = parted(text, [4, 7, 9, 12, 16]);
    const blob = await lines.blob('text/plain');
    expect(blob.type).toBe('text/plain');
    expect(new TextDecoder().decode(await blob.arrayBuffer())).toBe(text);
  });
});

describe('RowMap', () => {
  it('wraps lines into rows of a width and finds them both ways, across parts', () => {
    const lines = parted(TEXT, [3, 9, 30]);
    const map = new RowMap(lines, 5);
    // first | (empty) | third liné is longer! (21 → 5 rows) | x | (empty) | 😀 last (8 → 2 rows)
    expect(map.rows).toBe(1 + 1 + 5 + 1 + 1 + 2);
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
      { line: 5, col: 5 },
    ]);
    rows.forEach(({ line, col }, r) => expect(map.rowOf(line, col + 2)).toBe(r));
  });

  it('takes in parts appended later, also those that only lengthen the last line', () => {
    const lines = parted('a\nbb', []);
    const map = new RowMap(lines, 1);
    expect(map.rows).toBe(3);
    for (const [piece, rows] of [
      ['bb', 5], // no new line: the last line grows
      ['\n', 6],
      ['ccc\nd', 9],
    ] as const) {
      lines.append(toUnits(piece), lineStarts(piece, lines.length, false));
      map.update();
      expect(map.rows).toBe(rows);
    }
    expect(map.at(8)).toEqual({ line: 3, col: 0 });
    expect(map.at(6)).toEqual({ line: 2, col: 1 });
  });
});

describe('searchText', () => {
  it('finds every hit in any case, across parts and slice boundaries, up to a limit', () => {
    // A hit straddles the boundary of two slices and one straddles two parts: each is found once.
    const big = 'x'.repeat(SEARCH_SLICE - 2) + 'Needle' + 'x'.repeat(10) + '\nneedle';
    const text = `${big}\nNEEDLE and needle`;
    const lines = parted(text, [5, big.length + 3]);
    const steps = searchText(lines, 'needle');
    let r = steps.next();
    let yields = 0;
    while (!r.done) {
      yields++;
      r = steps.next();
    }
    const first = SEARCH_SLICE - 2;
    const second = big.length - 6;
    expect(r.value).toEqual([first, second, big.length + 1, big.length + 12]);
    expect(yields).toBeGreaterThan(1);
    expect(lines.slice(first, first + 6)).toBe('Needle');
    expect(all(searchText(lines, 'needle', 2))).toEqual([first, second]);
  });

  it('takes the query as text, not as a pattern', () => {
    const lines = new TextLines('a.b axb (a) [x]');
    expect(all(searchText(lines, 'a.b'))).toEqual([0]);
    expect(all(searchText(lines, '(a)'))).toEqual([8]);
    expect(all(searchText(lines, '[x]'))).toEqual([12]);
    expect(all(searchText(lines, ''))).toEqual([]);
  });
});

describe('formatBody', () => {
  const HEAD = { status: 200, headers: {}, duration_ms: 1, httpVersion: '1.1' };

  function run(body: string, head = HEAD): BodyMessage[] {
    const messages: BodyMessage[] = [];
    formatBody(
      1,
      body,
      head,
      (m) => messages.push(m),
      (slice) => slice(),
      () => false,
    );
    return messages;
  }

  function joined(messages: BodyMessage[], view: 'raw' | 'pretty'): TextLines {
    const lines = new TextLines();
    for (const m of messages) if (m.kind === 'part' && m.view === view) lines.append(m.units, m.starts);
    return lines;
  }

  it('sends the head, the raw text in parts, then the pretty text in parts', () => {
    const value = {
      items: Array.from({ length: 40000 }, (_, i) => ({ id: i, big: 12345678901234567890n.toString(), s: 'é😀' })),
    };
    const body = JSON.stringify(value).replace(/"big":"(\d+)"/g, '"big":$1');
    const messages = run(body);
    expect(messages[0]).toMatchObject({ kind: 'head', head: HEAD, bytes: new TextEncoder().encode(body).length });
    const parts = messages.slice(1) as Extract<BodyMessage, { kind: 'part' }>[];
    const raw = parts.filter((p) => p.view === 'raw');
    expect(raw.length).toBeGreaterThan(1);
    expect(parts.slice(0, raw.length)).toEqual(raw);
    expect(raw.map((p) => p.done)).toEqual([...raw.slice(1).map(() => false), true]);
    // A part never ends inside a surrogate pair, so that each reads out as text of its own.
    for (const p of raw) {
      expect(p.units.length).toBeLessThanOrEqual(PART);
      const c = p.units[p.units.length - 1];
      expect(c >= 0xd800 && c <= 0xdbff).toBe(false);
    }
    const rawLines = joined(messages, 'raw');
    expect(rawLines.text()).toBe(body);
    expect(rawLines.lineCount).toBe(1);

    const pretty = parts.filter((p) => p.view === 'pretty');
    expect(pretty.length).toBeGreaterThan(1);
    expect(pretty.map((p) => p.done)).toEqual([...pretty.slice(1).map(() => false), true]);
    const prettyLines = joined(messages, 'pretty');
    const expected = JSON.stringify(JSON.parse(body), null, 2).replace(
      /"big": 12345678901234567000/g,
      '"big": 12345678901234567890',
    );
    expect(prettyLines.text()).toBe(expected);
    expect(prettyLines.lineCount).toBe(expected.split('\n').length);
    expect(prettyLines.line(3)).toBe('      "id": 0,');
  });

  it.each([
    ['in one piece', [Infinity]],
    ['in small pieces', [1, 7, 4096]],
    ['in pieces that end next to part boundaries', [PART - 1, 2, PART - 3, 5]],
  ])('cuts a raw text arriving %s into the same parts, never inside a pair', (_n, sizes) => {
    const text = ('x'.repeat(PART - 1) + '😀\n').repeat(3) + 'tail é';
    const messages: BodyMessage[] = [];
    const raw = new RawParts(7, (m) => messages.push(m));
    for (let at = 0, i = 0; at < text.length; i++) {
      const end = Math.min(text.length, at + sizes[i % sizes.length]);
      raw.add(text.slice(at, end), end === text.length);
      at = end;
    }
    const parts = messages as Extract<BodyMessage, { kind: 'part' }>[];
    expect(parts.length).toBe(4);
    expect(parts[0].units.length).toBe(PART - 1);
    for (const p of parts) {
      expect(p.units.length).toBeLessThanOrEqual(PART);
      expect(p.units[p.units.length - 1] & 0xfc00).not.toBe(0xd800);
    }
    expect(parts.map((p) => p.done)).toEqual([false, false, false, true]);
    expect(raw.text()).toBe(text);
    const lines = joined(messages, 'raw');
    expect(lines.text()).toBe(text);
    expect(lines.lineCount).toBe(4);
    expect(lines.line(3)).toBe('tail é');
  });

  it('sends no raw text for a body the page already has', () => {
    const messages = run('[1,2]', null as never);
    expect(messages.map((m) => [m.kind, m.kind === 'part' && m.view])).toEqual([['part', 'pretty']]);
  });

  it.each([
    ['not JSON', '<html>é</html>', 15],
    ['JSON cut short', '{"a": [1, 2', 11],
    ['nesting whose formatted text would be out of proportion', '['.repeat(3000) + ']'.repeat(3000), 6000],
    ['an empty body', '', 0],
  ])('sends %s as plain text', (_n, body, bytes) => {
    const messages = run(body);
    expect(messages[0]).toMatchObject({ kind: 'head', bytes });
    expect(joined(messages, 'raw').text()).toBe(body);
    expect(joined(messages, 'raw').lineCount).toBe(1);
    expect(messages[messages.length - 1]).toEqual({ id: 1, kind: 'plain' });
  });

  it('stops when a newer body arrives', () => {
    const messages: BodyMessage[] = [];
    let pending: (() => void) | undefined;
    let newer = false;
    formatBody(
      1,
      JSON.stringify(Array.from({ length: 200000 }, (_, i) => i)),
      null,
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
