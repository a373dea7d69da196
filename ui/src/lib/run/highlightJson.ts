// Colours of pretty-printed JSON for the body view. Everything the body holds is escaped, so markup in a body
// shows as text; the only markup in the output is our own colour spans and search marks.

import { prettyJson, stringEnd } from '../json/prettyJson';

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export type Tone = 'key' | 'string' | 'literal' | 'number';
export type Span = [start: number, end: number, tone: Tone];

/**
 * The coloured tokens of one line of pretty-printed JSON. Such a line is an indent, an optional key and ": ",
 * then a bracket or one scalar, then an optional comma; a string never spans lines. `line` may be only the head of
 * a long line that is `length` long and ends with `last`: a string that runs past the head runs to the line's end.
 */
export function prettyLineSpans(line: string, length = line.length, last = line[line.length - 1]): Span[] {
  const spans: Span[] = [];
  const end = last === ',' ? length - 1 : length;
  const cut = length > line.length;
  let i = 0;
  while (line.charCodeAt(i) === 0x20) i++;
  if (line[i] === '"') {
    const close = stringEnd(line, i);
    if (close < 0) {
      if (cut && i < line.length) spans.push([i, end, 'string']);
      return spans;
    }
    if (line.startsWith(': ', close)) {
      spans.push([i, close, 'key']);
      i = close + 2;
    } else {
      spans.push([i, close, 'string']);
      return spans;
    }
  }
  const c = line[i];
  if (c === '"') {
    const close = stringEnd(line, i);
    if (close > 0) spans.push([i, close, 'string']);
    else if (cut) spans.push([i, end, 'string']);
  } else if (c === 't' || c === 'f' || c === 'n') {
    spans.push([i, end, 'literal']);
  } else if (c === '-' || (c >= '0' && c <= '9')) {
    spans.push([i, end, 'number']);
  }
  return spans;
}

const TONE_COLOR: Record<Tone, string> = {
  key: '--json-key',
  string: '--success',
  literal: '--json-literal',
  number: '--warning',
};

/** A search hit within a line: [start, end) and whether it is the current one. */
export type Mark = [start: number, end: number, current: boolean];

/**
 * HTML of the characters [from, to) of a line: every character escaped, coloured by `spans`, with the search
 * hits in `marks` wrapped in <mark>. The only markup is our own.
 */
export function rowHtml(line: string, from: number, to: number, spans: Span[], marks: Mark[]): string {
  const cuts = new Set<number>([from, to]);
  for (const [a, b] of spans) cuts.add(a).add(b);
  for (const [a, b] of marks) cuts.add(a).add(b);
  const points = [...cuts].filter((p) => p >= from && p <= to).sort((a, b) => a - b);
  let html = '';
  for (let p = 0; p + 1 < points.length; p++) {
    const a = points[p];
    const b = points[p + 1];
    let piece = escapeHtml(line.slice(a, b));
    const span = spans.find(([s, e]) => s <= a && b <= e);
    if (span) piece = `<span style="color:var(${TONE_COLOR[span[2]]})">${piece}</span>`;
    const mark = marks.find(([s, e]) => s <= a && b <= e);
    if (mark) piece = `<mark${mark[2] ? ' data-current' : ''}>${piece}</mark>`;
    html += piece;
  }
  return html;
}

/** The whole text pretty-printed and coloured when it is JSON, else escaped and uncoloured. */
export function highlightJson(text: string): string {
  const pretty = prettyJson(text);
  if (pretty === undefined) return escapeHtml(text);
  return pretty
    .split('\n')
    .map((line) => rowHtml(line, 0, line.length, prettyLineSpans(line), []))
    .join('\n');
}
