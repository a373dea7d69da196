import { describe, expect, it } from 'vitest';
import { JsonPrettyPrinter, prettyJson } from './prettyJson';

describe('prettyJson', () => {
  it('lays values out as JSON.stringify does with two spaces', () => {
    const values = [
      { b: [1, 2, { c: null }], a: {}, e: [], d: 'x y', f: [[], [{}]], g: true, h: false },
      [],
      {},
      'text',
      -12.5,
      [[[['deep']]]],
      { 'key with "quote"': 'tab\tnew\nline \\ slash' },
    ];
    for (const v of values) {
      const compact = JSON.stringify(v);
      expect(prettyJson(compact)).toBe(JSON.stringify(v, null, 2));
      // White space between tokens does not matter.
      expect(prettyJson(` \r\n\t${JSON.stringify(v, null, 7)}\n `)).toBe(JSON.stringify(v, null, 2));
    }
  });

  it.each([
    ['a number beyond double precision', '{"id":12345678901234567890}', '{\n  "id": 12345678901234567890\n}'],
    ['a decimal with a trailing zero', '[1.0,2.50]', '[\n  1.0,\n  2.50\n]'],
    ['negative zero', '[-0,-0.0]', '[\n  -0,\n  -0.0\n]'],
    ['an exponent beyond double range', '{"big":1e400,"small":-2E-400}', '{\n  "big": 1e400,\n  "small": -2E-400\n}'],
    ['a bare number', '1.000', '1.000'],
    ['string escapes as written', '["\\u00e9\\/\\"",  "\u00e9"]', '[\n  "\\u00e9\\/\\"",\n  "\u00e9"\n]'],
    ['duplicate keys', '{"a":1,"a":2}', '{\n  "a": 1,\n  "a": 2\n}'],
  ])('keeps %s exactly', (_n, text, pretty) => {
    expect(prettyJson(text)).toBe(pretty);
  });

  it.each([
    [''],
    ['   '],
    ['{"a": 1,'],
    ['{"a" 1}'],
    ['{a: 1}'],
    ['[1,]'],
    ['[1 2]'],
    ['{"a":1,}'],
    ['[1}'],
    ['{"a":1]'],
    ['01'],
    ['1.'],
    ['.5'],
    ['+1'],
    ['-'],
    ['1e'],
    ['tru'],
    ['truex'],
    ['nul'],
    ['NaN'],
    ['"unterminated'],
    ['"bad \\x escape"'],
    ['"short \\u12 escape"'],
    ['"raw\ttab"'],
    ['{} {}'],
    ['1 2'],
    ["'single'"],
    ['<html></html>'],
  ])('refuses %j, as JSON.parse does', (text) => {
    expect(() => JSON.parse(text)).toThrow();
    expect(prettyJson(text)).toBeUndefined();
  });

  it('formats in slices with the same result, and stops at an output limit', () => {
    const value = { list: Array.from({ length: 300 }, (_, i) => ({ i, name: `n${i}`, tags: [i % 2 === 0, null] })) };
    const text = JSON.stringify(value);
    const printer = new JsonPrettyPrinter(text);
    const pieces: string[] = [];
    let steps = 0;
    for (let p = printer.step(100); ; p = printer.step(100)) {
      pieces.push(printer.take());
      steps++;
      if (p !== 'more') {
        expect(p).toBe('done');
        break;
      }
    }
    expect(steps).toBeGreaterThan(10);
    expect(pieces.join('')).toBe(JSON.stringify(value, null, 2));

    // Deep nesting grows the formatted text with the square of the depth: a limit keeps it bounded.
    const deep = '['.repeat(1500) + ']'.repeat(1500);
    expect(new JsonPrettyPrinter(deep, 4 * deep.length).step()).toBe('invalid');
    expect(prettyJson(deep)?.length).toBeGreaterThan(4 * deep.length);
  });
});
