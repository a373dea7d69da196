import { describe, expect, it } from 'vitest';
import { prettyJson } from '../json/prettyJson';
import { escapeHtml, highlightJson, prettyLineSpans, rowHtml } from './highlightJson';

const key = (s: string) => `<span style="color:var(--json-key)">${s}</span>`;
const str = (s: string) => `<span style="color:var(--success)">${s}</span>`;
const word = (s: string) => `<span style="color:var(--json-literal)">${s}</span>`;
const num = (s: string) => `<span style="color:var(--warning)">${s}</span>`;

describe('highlightJson', () => {
  it('colours keys, strings, words and numbers of the pretty-printed value', () => {
    const html = highlightJson('{"name":"Rex","age":-3.5e+2,"ok":true,"tags":[null,false,7]}');
    expect(html).toBe(
      [
        '{',
        `  ${key('"name"')}: ${str('"Rex"')},`,
        `  ${key('"age"')}: ${num('-3.5e+2')},`,
        `  ${key('"ok"')}: ${word('true')},`,
        `  ${key('"tags"')}: [`,
        `    ${word('null')},`,
        `    ${word('false')},`,
        `    ${num('7')}`,
        '  ]',
        '}',
      ].join('\n'),
    );
  });

  it.each([
    ['a string that looks like a key stays a string', '["a:", "b"]', `[\n  ${str('"a:"')},\n  ${str('"b"')}\n]`],
    [
      'escaped quotes stay inside the string',
      '{"q\\"k":"say \\"hi\\""}',
      `{\n  ${key('"q\\"k"')}: ${str('"say \\"hi\\""')}\n}`,
    ],
    [
      'words and digits inside strings are not coloured',
      '{"t":"true 12 null"}',
      `{\n  ${key('"t"')}: ${str('"true 12 null"')}\n}`,
    ],
    ['a bare number', '42', num('42')],
    [
      'numbers keep their text',
      '[1.5e-7,1e21,1.0,-0]',
      `[\n  ${num('1.5e-7')},\n  ${num('1e21')},\n  ${num('1.0')},\n  ${num('-0')}\n]`,
    ],
    ['a bare word', 'null', word('null')],
  ])('%s', (_n, body, html) => {
    expect(highlightJson(body)).toBe(html);
  });

  it('escapes markup in JSON strings', () => {
    expect(highlightJson('{"h":"<b>&amp;</b>"}')).toBe(
      `{\n  ${key('"h"')}: ${str('"&lt;b&gt;&amp;amp;&lt;/b&gt;"')}\n}`,
    );
  });

  it.each([
    ['markup', '<script>alert(1)</script> & more', '&lt;script&gt;alert(1)&lt;/script&gt; &amp; more'],
    ['broken JSON', '{"a": 1,', '{"a": 1,'],
    ['plain words', 'true story 12', 'true story 12'],
    ['empty body', '', ''],
  ])('non-JSON (%s) is escaped and left uncoloured', (_n, body, html) => {
    expect(highlightJson(body)).toBe(html);
    expect(highlightJson(body)).not.toContain('<span');
  });
});

describe('one row of a long line', () => {
  // The body view draws a line as rows of a fixed width; each row is coloured and marked on its own.
  const line = '    "name": "a <b> long value",';
  const spans = prettyLineSpans(line);

  it('finds the key, the value and nothing in the comma', () => {
    expect(spans).toEqual([
      [4, 10, 'key'],
      [12, 30, 'string'],
    ]);
    expect(prettyLineSpans('  -1.5e3,')).toEqual([[2, 8, 'number']]);
    expect(prettyLineSpans('  "k": null')).toEqual([
      [2, 5, 'key'],
      [7, 11, 'literal'],
    ]);
    expect(prettyLineSpans('  ],')).toEqual([]);
  });

  // A long line is coloured from its head alone: its full length and last character stand for the rest.
  it.each([
    [
      'a value running past the head',
      '  "k": "abc',
      1000,
      ',',
      [
        [2, 5, 'key'],
        [7, 999, 'string'],
      ],
    ],
    ['a string item running past the head', '    "abc', 500, '"', [[4, 500, 'string']]],
    ['a key running past the head', '  "abc', 500, '[', [[2, 500, 'string']]],
    [
      'a whole value within the head',
      '  "k": "v",',
      11,
      ',',
      [
        [2, 5, 'key'],
        [7, 10, 'string'],
      ],
    ],
    [
      'a number running past the head',
      '  "n": 1234',
      900,
      '5',
      [
        [2, 5, 'key'],
        [7, 900, 'number'],
      ],
    ],
  ] as const)('colours %s', (_n, head, length, last, spans) => {
    expect(prettyLineSpans(head, length, last)).toEqual(spans);
  });

  it.each([
    ['the whole line', 0, 31, [], `    ${key('"name"')}: ${str('"a &lt;b&gt; long value"')},`],
    ['a cut through the key and the value', 6, 16, [], `${key('ame"')}: ${str('"a &lt;')}`],
    [
      'a search hit across a colour boundary, the current one marked',
      4,
      20,
      [[8, 14, true]],
      `${key('"nam')}<mark data-current>${key('e"')}</mark><mark data-current>: </mark><mark data-current>${str('"a')}</mark>${str(' &lt;b&gt; l')}`,
    ],
  ] as const)('draws %s', (_n, from, to, marks, html) => {
    expect(rowHtml(line, from, to, spans, marks as never)).toBe(html);
  });
});

describe('prettyJson and escapeHtml', () => {
  it('pretty-prints JSON with two spaces and leaves anything else alone', () => {
    expect(prettyJson('{"b":[1,2],"a":{}}')).toBe('{\n  "b": [\n    1,\n    2\n  ],\n  "a": {}\n}');
    expect(prettyJson('not json')).toBeUndefined();
  });

  it('escapes the three markup characters and nothing else', () => {
    expect(escapeHtml(`a&b<c>d"e'f`)).toBe(`a&amp;b&lt;c&gt;d"e'f`);
  });
});
