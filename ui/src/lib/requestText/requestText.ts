// Requests as editable ".http"-style text: one block per request, read line by line. Reading never fails; lines
// it cannot make sense of are skipped.

import { HTTP_METHODS, type Body, type HttpMethod, type Request } from '../core/types';

const HEADING = '###';
const DEFAULT_CONTENT_TYPE = 'application/json';

export interface ParsedBlock {
  name: string;
  method: HttpMethod;
  url: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body?: Body;
  /** 0-based line indexes into the whole text split at "\n". */
  startLine: number;
  endLine: number;
  bodyStartLine?: number;
}

export function isMethod(word: string): boolean {
  return (HTTP_METHODS as readonly string[]).includes(word.toUpperCase());
}

// Code-point order of UTF-16 strings equals the byte order of their UTF-8 forms; plain `<` gets it wrong only
// where a surrogate meets a unit at or above U+E000.
function unitRank(unit: number): number {
  if (unit >= 0xd800 && unit <= 0xdfff) return unit + 0x2000;
  if (unit >= 0xe000) return unit - 0x800;
  return unit;
}

export function byteOrder(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) return unitRank(x) - unitRank(y);
  }
  return a.length - b.length;
}

// Maps are ordered by key bytes; an object alone cannot promise that (integer-like keys always come first).
function orderedEntries(map: Record<string, string> | undefined): [string, string][] {
  return Object.entries(map ?? {}).sort(([a], [b]) => byteOrder(a, b));
}

/** A map as a record in key byte order; defineProperty keeps a key such as "__proto__" an ordinary entry. */
export function toRecord(map: Map<string, string>): Record<string, string> {
  const record: Record<string, string> = {};
  for (const key of [...map.keys()].sort(byteOrder)) {
    Object.defineProperty(record, key, { value: map.get(key), enumerable: true, writable: true, configurable: true });
  }
  return record;
}

export function appendQuery(url: string, query: Record<string, string> | undefined): string {
  const entries = orderedEntries(query);
  if (entries.length === 0) return url;
  const joined = entries.map(([key, value]) => `${key}=${value}`).join('&');
  return url + (url.includes('?') ? '&' : '?') + joined;
}

export function splitQuery(text: string): { url: string; query: Record<string, string> } {
  const mark = text.indexOf('?');
  if (mark < 0) return { url: text, query: {} };
  const pairs = new Map<string, string>();
  for (const piece of text.slice(mark + 1).split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    if (eq < 0) pairs.set(piece, '');
    else pairs.set(piece.slice(0, eq), piece.slice(eq + 1));
  }
  return { url: text.slice(0, mark), query: toRecord(pairs) };
}

// Every sequence the editor takes for a line end. A name spread over lines would turn its later lines into a
// request line, headers or body; on one line it reads back as the same request.
const LINE_BREAK = /\r\n|[\n\r\u2028\u2029]/g;

/**
 * The name a request's block reads back with: its line ends as spaces, trimmed, or method and URL when that
 * leaves nothing. Text and stored requests meet by this name.
 */
export function nameInText(request: Pick<Request, 'name' | 'method' | 'url'>): string {
  const name = request.name.replace(LINE_BREAK, ' ').trim();
  return name !== '' ? name : `${request.method.toUpperCase()} ${splitQuery(request.url).url}`;
}

function serializeRequest(request: Request): string {
  const lines = [
    `${HEADING} ${request.name.replace(LINE_BREAK, ' ')}`,
    `${request.method} ${appendQuery(request.url, request.query)}`,
  ];
  for (const [name, value] of orderedEntries(request.headers)) lines.push(`${name}: ${value}`);
  if (request.body) lines.push(`Content-Type: ${request.body.contentType}`, '', request.body.content);
  return lines.join('\n');
}

export function serializeRequests(requests: Request[]): string {
  return requests.map(serializeRequest).join('\n\n');
}

export function parseRequestText(text: string): ParsedBlock[] {
  const lines = text.split('\n');
  const starts: number[] = [];
  lines.forEach((line, i) => {
    if (line.startsWith(HEADING)) starts.push(i);
  });
  if (starts[0] !== 0) starts.unshift(0);
  const blocks: ParsedBlock[] = [];
  starts.forEach((start, k) => {
    const end = k + 1 < starts.length ? starts[k + 1] - 1 : lines.length - 1;
    const block = parseBlock(lines, start, end);
    if (block) blocks.push(block);
  });
  return blocks;
}

const isBlank = (line: string) => line.trim() === '';

export function parseBlock(lines: string[], start: number, end: number): ParsedBlock | null {
  const last = Math.min(end, lines.length - 1);
  let i = start;
  let name = '';
  if (i <= last && lines[i].startsWith(HEADING)) {
    name = lines[i].replace(/^#+/, '').trim();
    i++;
  }
  while (i <= last && isBlank(lines[i])) i++;
  if (i > last) return null;

  const requestLine = lines[i].trim();
  i++;
  const space = requestLine.indexOf(' ');
  const firstWord = space < 0 ? requestLine : requestLine.slice(0, space);
  let method: string = 'GET';
  let urlText = requestLine;
  if (isMethod(firstWord)) {
    method = firstWord.toUpperCase();
    if (space >= 0) urlText = requestLine.slice(space + 1).trim();
  }
  const { url, query } = splitQuery(urlText);

  const headers = new Map<string, string>();
  let contentType: string | undefined;
  for (; i <= last && !isBlank(lines[i]); i++) {
    const colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    const headerName = lines[i].slice(0, colon).trim();
    const value = lines[i].slice(colon + 1).trim();
    if (headerName.toLowerCase() === 'content-type') contentType = value;
    else headers.set(headerName, value);
  }
  i++;

  const block: ParsedBlock = {
    name: name === '' ? `${method} ${url}` : name,
    method,
    url,
    query,
    headers: toRecord(headers),
    startLine: start,
    endLine: last,
  };
  if (i <= last) block.bodyStartLine = i;
  const content = lines
    .slice(i, last + 1)
    .join('\n')
    .trim();
  if (content !== '') block.body = { contentType: contentType ?? DEFAULT_CONTENT_TYPE, content };
  return block;
}

export function blockToRequest(block: ParsedBlock, stored?: Request | null): Request {
  return {
    name: block.name,
    ...(stored?.protocol ? { protocol: stored.protocol } : {}),
    method: block.method,
    url: block.url,
    ...(Object.keys(block.query).length > 0 ? { query: { ...block.query } } : {}),
    ...(Object.keys(block.headers).length > 0 ? { headers: { ...block.headers } } : {}),
    ...(block.body ? { body: { ...block.body } } : {}),
    ...(stored?.auth ? { auth: { ...stored.auth } } : {}),
  };
}
