import { describe, expect, it } from 'vitest';
import { cleanName, decodePart, encodePart, UniqueNames } from './common';
import { convertImport, fileStem, ImportError } from './convert';

describe('names', () => {
  it.each([
    ['  a\tb\n\nc ', 'a b c'],
    ['\u0000\u2028', 'fallback'],
    [12, '12'],
    [null, 'fallback'],
    ['x'.repeat(500), 'x'.repeat(200)],
  ])('cleanName(%j)', (raw, want) => {
    expect(cleanName(raw, 'fallback')).toBe(want);
  });

  it('numbers clashes in the order they come, also against an earlier numbered name', () => {
    const names = new UniqueNames();
    expect(['a', 'a', 'a (2)', 'a', 'b'].map((n) => names.claim(n))).toEqual(['a', 'a (2)', 'a (2) (2)', 'a (3)', 'b']);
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
});
