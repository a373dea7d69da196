// Shared pieces of the converters: what cannot be carried, names that stay unique, query strings and form
// bodies that keep {{name}} placeholders as they are.

import { HTTP_METHODS, type Body, type Collection, type Environment, type Request } from '../core/types';

/** A file that cannot be imported; the message says why and nothing is written. */
export class ImportError extends Error {}

/** One kind of loss, with the places (request or folder names) where it happened. */
export interface NotCarried {
  what: string;
  where: string[];
  /** How many places there were, when `where` keeps only the first of them. */
  places?: number;
}

export interface ImportResult {
  collection: Collection;
  notCarried: NotCarried[];
}

/** Collects losses grouped by kind, in the order they were first met. */
export class Losses {
  // A set keeps the places in the order they were added and finds a repeat at once, however many there are.
  #byWhat = new Map<string, Set<string>>();

  add(what: string, where: string): void {
    const places = this.#byWhat.get(what);
    if (places === undefined) this.#byWhat.set(what, new Set([where]));
    else places.add(where);
  }

  list(): NotCarried[] {
    return [...this.#byWhat].map(([what, where]) => ({ what, where: [...where] }));
  }
}

/** Folders nested deeper than this are not walked (a hostile file could nest without end). */
export const MAX_DEPTH = 64;

const MAX_NAME = 200;

/** A name as the window can show it: one line, no control characters, not empty, bounded. */
export function cleanName(raw: unknown, fallback: string): string {
  const text = typeof raw === 'string' ? raw : typeof raw === 'number' ? String(raw) : '';
  const one = text
    // eslint-disable-next-line no-control-regex -- control characters are what this removes
    .replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  const name = one === '' ? fallback : one;
  // No more code units than the bound means no more characters either: only a longer name is cut.
  return name.length <= MAX_NAME ? name : [...name].slice(0, MAX_NAME).join('');
}

/**
 * Hands out names that are unique within one list: a clash gets " (2)", " (3)", … in the order the
 * entries come, so the first keeps its name and pipelines that name it still find it.
 */
export class UniqueNames {
  #taken = new Set<string>();
  // Per name, the number to try next: every lower one is taken already and names are never given back, so
  // thousands of entries with one name cost one step each rather than a walk past all earlier ones.
  #next = new Map<string, number>();

  claim(name: string): string {
    let candidate = name;
    let n = this.#next.get(name) ?? 2;
    if (this.#taken.has(candidate)) {
      do candidate = `${name} (${n++})`;
      while (this.#taken.has(candidate));
      this.#next.set(name, n);
    }
    this.#taken.add(candidate);
    return candidate;
  }
}

/** Folder path and request name joined the way the sidebar shows flattened folders. */
export function joinPath(folders: readonly string[], name: string): string {
  return [...folders, name].join(' / ');
}

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function asArray(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

export function asText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

/** The document's method, or nothing when it is not one that a collection can hold. */
export function toMethod(raw: unknown): Request['method'] | undefined {
  const m = asText(raw).trim().toUpperCase() || 'GET';
  return (HTTP_METHODS as readonly string[]).includes(m) ? m : undefined;
}

const PLACEHOLDER = /(\{\{[^{}]*\}\})/;

/** Percent-encodes a query or form part but leaves {{name}} placeholders for the engine to fill. */
export function encodePart(text: string): string {
  return text
    .split(PLACEHOLDER)
    .map((piece, i) => (i % 2 === 1 ? piece : encodeURIComponent(piece)))
    .join('');
}

/** Decodes a query or form part; '+' is a space; a broken escape is kept as written. */
export function decodePart(text: string): string {
  const spaced = text.replace(/\+/g, ' ');
  try {
    return decodeURIComponent(spaced);
  } catch {
    return spaced;
  }
}

export function formEncode(pairs: readonly (readonly [string, string])[]): string {
  return pairs.map(([k, v]) => `${encodePart(k)}=${encodePart(v)}`).join('&');
}

export function splitUrl(url: string): { base: string; query: string | undefined } {
  const hash = url.indexOf('#');
  const noFragment = hash < 0 ? url : url.slice(0, hash);
  const q = noFragment.indexOf('?');
  return q < 0
    ? { base: noFragment, query: undefined }
    : { base: noFragment.slice(0, q), query: noFragment.slice(q + 1) };
}

export function parseQuery(query: string): [string, string][] {
  if (query === '') return [];
  return query.split('&').map((part) => {
    const eq = part.indexOf('=');
    return eq < 0 ? [decodePart(part), ''] : [decodePart(part.slice(0, eq)), decodePart(part.slice(eq + 1))];
  });
}

/**
 * Puts query pairs into the request's map when their names are unique; a repeated name cannot be held by a
 * map, so then the whole query stays in the URL exactly as given.
 */
export function placeQuery(request: Request, base: string, pairs: [string, string][], rawQuery: string): void {
  const names = new Set(pairs.map(([k]) => k));
  if (names.size === pairs.length) {
    request.url = base;
    if (pairs.length > 0) request.query = Object.fromEntries(pairs);
  } else {
    request.url = `${base}?${rawQuery}`;
  }
}

/**
 * Sets the headers, taking a Content-Type header as the body's media type (the engine sends the body's
 * type as that header). A name repeated in any letter case keeps its last value; the others are reported.
 */
export function placeHeaders(
  request: Request,
  pairs: [string, string][],
  losses: Losses,
  where: string,
): string | undefined {
  const byLower = new Map<string, [string, string]>();
  for (const [name, value] of pairs) {
    const key = name.toLowerCase();
    if (byLower.has(key)) losses.add(`repeated header ${byLower.get(key)![0]} (the last value is kept)`, where);
    byLower.set(key, [name, value]);
  }
  const contentType = byLower.get('content-type');
  byLower.delete('content-type');
  if (byLower.size > 0) request.headers = Object.fromEntries(byLower.values());
  return contentType?.[1];
}

/** A Content-Type header of a request that ended up without a body stays a header, under the name it had. */
export function keepContentType(request: Request, contentType: string | undefined, name = 'Content-Type'): void {
  if (contentType !== undefined && request.body === undefined) {
    request.headers = { ...request.headers, [name]: contentType };
  }
}

/** A body of text form fields as multipart, with a boundary that none of the fields contains. */
export function multipart(fields: readonly (readonly [string, string])[]): Body {
  const all = fields.map(([k, v]) => k + v).join('');
  let boundary = 'corvane-form-boundary';
  for (let n = 1; all.includes(boundary); n++) boundary = `corvane-form-boundary-${n}`;
  const quote = (s: string) => s.replace(/[\r\n"]/g, (c) => encodeURIComponent(c));
  const parts = fields.map(
    ([k, v]) => `--${boundary}\r\nContent-Disposition: form-data; name="${quote(k)}"\r\n\r\n${v}\r\n`,
  );
  return { contentType: `multipart/form-data; boundary=${boundary}`, content: `${parts.join('')}--${boundary}--\r\n` };
}

export function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function hasPlaceholder(text: string): boolean {
  return /\{\{[^{}]*\}\}/.test(text);
}

/**
 * Basic and bearer credentials become the Authorization header that the sender would build. Basic with a
 * placeholder cannot be encoded before the value is known, so it is reported instead.
 */
export function authHeader(
  request: Request,
  auth: { kind: 'basic'; user: string; password: string } | { kind: 'bearer'; token: string },
  losses: Losses,
  where: string,
): void {
  const headers = request.headers ?? {};
  if (Object.keys(headers).some((h) => h.toLowerCase() === 'authorization')) {
    losses.add(`${auth.kind} authentication (the request's own Authorization header is kept)`, where);
    return;
  }
  if (auth.kind === 'bearer') {
    request.headers = { ...headers, Authorization: `Bearer ${auth.token}` };
  } else if (hasPlaceholder(auth.user) || hasPlaceholder(auth.password)) {
    losses.add('basic authentication with {{placeholders}} in the user name or password', where);
  } else {
    request.headers = { ...headers, Authorization: `Basic ${base64Utf8(`${auth.user}:${auth.password}`)}` };
  }
}

/** Variables as an environment's map; names are unique, later ones win, empty names are dropped. */
export function environment(name: string, pairs: [string, string][]): Environment {
  const usable = pairs.filter(([k]) => k !== '');
  return usable.length > 0 ? { name, variables: Object.fromEntries(usable) } : { name };
}

/** The finished collection: empty lists are left out as the document leaves them out. */
export function finish(name: string, requests: Request[], environments: Environment[], losses: Losses): ImportResult {
  const collection: Collection = { formatVersion: 1, name };
  if (requests.length > 0) collection.requests = requests;
  if (environments.length > 0) collection.environments = environments;
  return { collection, notCarried: losses.list() };
}
