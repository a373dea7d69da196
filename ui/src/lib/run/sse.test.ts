import { describe, expect, it } from 'vitest';
import { EventStreamParser, LineSplitter, prettyData } from './sse';

/** Feeds the text cut at every given offset, as parts of a channel may be cut anywhere. */
function events(text: string, cuts: number[] = [], max?: number) {
  const parser = new EventStreamParser(max);
  const got = [];
  let at = 0;
  for (const cut of [...cuts, text.length]) {
    got.push(...parser.push(text.slice(at, cut), 7));
    at = cut;
  }
  parser.end();
  return { got: got.map(({ event, id, data, cut }) => ({ event, id, data, cut })), parser };
}

describe('EventStreamParser', () => {
  const one = (data: string, more: Partial<{ event: string; id: string; cut: boolean }> = {}) => ({
    event: 'message',
    id: '',
    data,
    cut: false,
    ...more,
  });

  it.each([
    ['LF line ends', 'data: a\n\ndata: b\n\n', [one('a'), one('b')]],
    ['CRLF line ends', 'data: a\r\n\r\ndata: b\r\n\r\n', [one('a'), one('b')]],
    ['CR line ends', 'data: a\r\rdata: b\r\r', [one('a'), one('b')]],
    ['a byte order mark first', '\ufeffdata: a\n\n', [one('a')]],
    ['comments and unknown fields', ': hello\nfoo: bar\ndata: a\n: between\n\n', [one('a')]],
    ['several data lines', 'data: a\ndata:b\ndata\n\n', [one('a\nb\n')]],
    ['only one space removed', 'data:  a \n\n', [one(' a ')]],
    [
      'event names and ids that carry over',
      'event: up\nid: 7\ndata: x\n\ndata: y\n\n',
      [one('x', { event: 'up', id: '7' }), one('y', { id: '7' })],
    ],
    [
      'an id with NUL ignored',
      'id: 1\ndata: a\n\nid: 2\u0000\ndata: b\n\n',
      [one('a', { id: '1' }), one('b', { id: '1' })],
    ],
    ['a blank line without data dispatches nothing', '\n\nevent: e\n\ndata: a\n\n', [one('a')]],
    ['an unfinished event at the end is dropped', 'data: a\n\ndata: b\n', [one('a')]],
    ['replacement characters of bad bytes kept', 'data: \ufffd\ufffd\n\n', [one('\ufffd\ufffd')]],
  ])('reads %s, however the parts are cut', (_n, text, expected) => {
    expect(events(text).got).toEqual(expected);
    // Every cut of the text into two parts, CR and LF of one line end included, reads the same.
    for (let cut = 1; cut < text.length; cut++) expect([cut, events(text, [cut]).got]).toEqual([cut, expected]);
  });

  it('keeps retry only when it is a number', () => {
    expect(events('retry: 1500\n\n').parser.retry).toBe(1500);
    expect(events('retry: 15s\n\n').parser.retry).toBeNull();
  });

  it('keeps the beginning of an event over the bound, its line cut, and goes on with the next', () => {
    const big = 'x'.repeat(100);
    const { got } = events(`data: ${big}\ndata: more\n\ndata: after\n\n`, [20, 50], 40);
    expect(got).toEqual([one('x'.repeat(40), { cut: true }), one('after')]);
    // Data split over many lines is bounded in all.
    const lines = events(`${'data: abcdefghij\n'.repeat(10)}\n`, [], 40).got;
    expect(lines[0].cut).toBe(true);
    expect(lines[0].data.length).toBeLessThanOrEqual(40);
  });
});

describe('LineSplitter', () => {
  it('gives a record per non-blank line, whatever the parts, and the last one without its line end', () => {
    const text = '{"a":1}\r\n\n{"b":2}\n  \n{"c":3}';
    for (let cut = 0; cut <= text.length; cut++) {
      const split = new LineSplitter();
      const got = [...split.push(text.slice(0, cut)), ...split.push(text.slice(cut)), ...split.end()];
      expect([cut, got.map((r) => r.line)]).toEqual([cut, ['{"a":1}', '{"b":2}', '{"c":3}']]);
    }
  });

  it('cuts a line over the bound', () => {
    const split = new LineSplitter(5);
    expect(split.push('0123456789\nab\n')).toEqual([
      { line: '01234', cut: true },
      { line: 'ab', cut: false },
    ]);
  });
});

describe('prettyData', () => {
  it.each([
    ['an object', '{"a":[1,2]}', '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ['an array', '[1]', '[\n  1\n]'],
    ['a number stays', '42', '42'],
    ['not JSON stays', '{oops', '{oops'],
    ['text stays', 'hello', 'hello'],
  ])('shows %s', (_n, data, shown) => {
    expect(prettyData(data)).toBe(shown);
  });
});
