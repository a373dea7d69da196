import { describe, expect, it, vi } from 'vitest';
import { cleanName, decodePart, encodePart, Losses, UniqueNames } from './common';
import { convertImport, fileStem, ImportError } from './convert';

describe('names', () => {
  it.each([
    ['  a\tb\n\nc ', 'a b c'],
    ['\u0000\u2028', 'fallback'],
    [12, '12'],
    [null, 'fallback'],
    ['x'.repeat(500), 'x'.repeat(200)],
    // The bound counts characters, not code units.
    ['x'.repeat(200), 'x'.repeat(200)],
    ['😀'.repeat(300), '😀'.repeat(200)],
    ['x'.repeat(199) + '😀😀', 'x'.repeat(199) + '😀'],
  ])('cleanName(%j)', (raw, want) => {
    expect(cleanName(raw, 'fallback')).toBe(want);
  });

  it('numbers clashes in the order they come, also against an earlier numbered name', () => {
    const names = new UniqueNames();
    expect(['a', 'a', 'a (2)', 'a', 'b'].map((n) => names.claim(n))).toEqual(['a', 'a (2)', 'a (2) (2)', 'a (3)', 'b']);
  });

  it.each([
    [
      ['a (3)', 'a', 'a', 'a', 'a'],
      ['a (3)', 'a', 'a (2)', 'a (4)', 'a (5)'],
    ],
    [
      ['a', 'a (2)', 'a', 'a (2)', 'a'],
      ['a', 'a (2)', 'a (3)', 'a (2) (2)', 'a (4)'],
    ],
    [
      ['', '', 'x'],
      ['', ' (2)', 'x'],
    ],
  ])('skips numbers taken in between: %j', (given, want) => {
    const names = new UniqueNames();
    expect(given.map((n) => names.claim(n))).toEqual(want);
  });

  it('gives many entries of one name their numbers without looking past the earlier ones', () => {
    const count = 500;
    const names = new UniqueNames();
    const has = vi.spyOn(Set.prototype, 'has');
    try {
      const claimed = Array.from({ length: count }, () => names.claim('GET /items'));
      expect(claimed.at(-1)).toBe(`GET /items (${count})`);
      expect(new Set(claimed).size).toBe(count);
      expect(has.mock.calls.length).toBeLessThan(4 * count);
    } finally {
      has.mockRestore();
    }
  });

  it('lists each place of a loss once, in the order met', () => {
    const losses = new Losses();
    for (const where of ['b', 'a', 'b', 'c', 'a']) losses.add('header host', where);
    losses.add('file body', 'a');
    expect(losses.list()).toEqual([
      { what: 'header host', where: ['b', 'a', 'c'] },
      { what: 'file body', where: ['a'] },
    ]);
  });

  it.each([
    ['My API', 'my-api'],
    ['../../etc/passwd', 'etc-passwd'],
    ['.hidden', 'hidden'],
    ['Ünïcode ☃', 'unicode'],
    ['☃☃', 'imported'],
  ])('fileStem(%j) is %j', (name, stem) => {
    expect(fileStem(name)).toBe(stem);
  });
});

describe('query parts', () => {
  it.each([
    ['a b&c=d', 'a%20b%26c%3Dd'],
    ['{{v}} x {{w}}', '{{v}}%20x%20{{w}}'],
    ['{{', '%7B%7B'],
  ])('encodePart(%j) leaves placeholders and decodes back', (text, encoded) => {
    expect(encodePart(text)).toBe(encoded);
    expect(decodePart(encoded)).toBe(text);
  });

  it('keeps a broken escape as written', () => {
    expect(decodePart('100%+off')).toBe('100% off');
  });
});

describe('convertImport', () => {
  it.each([
    ['{"info":{"name":"p"},"item":[]}', 'postman'],
    ['{"_type":"export","resources":[]}', 'insomnia'],
    ['{"log":{"entries":[]}}', 'har'],
  ])('recognises %s', (text, format) => {
    expect(convertImport(text, 'x.json').format).toBe(format);
  });

  it.each([['not json {'], ['[]'], ['{"info":{"name":"v1 has no item list"}}']])('refuses %s', (text) => {
    expect(() => convertImport(text, 'x.json')).toThrow(ImportError);
  });

  // A HAR entry's header value as the file writes it -> as imported, and whether the notice names the entry.
  it.each([
    ['plain text', '"abc"', 'abc', false],
    ['a pair written as itself', '"a😀b"', 'a😀b', false],
    ['a pair written as escapes', '"a\\ud83d\\ude00b"', 'a😀b', false],
    ['half a pair written as an escape', '"a\\ud800b"', 'a\uFFFDb', true],
    ['the other half alone, in capitals', '"a\\uDC00"', 'a\uFFFD', true],
    ['half a pair in the text itself', '"a\ud800b"', 'a\uFFFDb', true],
  ])('reads %s', (_, written, value, noticed) => {
    const entry = (v: string) =>
      `{"request":{"method":"GET","url":"http://h.test/p","headers":[{"name":"X","value":${v}}]}}`;
    const text = `{"log":{"entries":[${entry('"same"')},${entry(written)}]}}`;
    const { collection, notCarried } = convertImport(text, 'x.har');
    expect(collection.requests?.map((r) => r.headers?.X)).toEqual(['same', value]);
    const halves = notCarried.filter((n) => n.what.startsWith('text with half of a surrogate pair'));
    expect(halves.map((n) => n.where)).toEqual(noticed ? [['GET /p (2)']] : []);
  });
});
