// Postman Collection v2.1 JSON, both ways.

import type { Collection, Request } from '../core/types';
import {
  asArray,
  asText,
  authHeader,
  cleanName,
  decodePart,
  encodePart,
  environment,
  finish,
  formEncode,
  isObject,
  joinPath,
  keepContentType,
  Losses,
  MAX_DEPTH,
  multipart,
  parseQuery,
  placeHeaders,
  splitUrl,
  toMethod,
  UniqueNames,
  type ImportResult,
  type NotCarried,
} from './common';

export const POSTMAN_SCHEMA = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json';
/** The environment that holds the collection's own variables. */
export const COLLECTION_VARIABLES = 'Collection variables';

export function isPostman(doc: unknown): boolean {
  return isObject(doc) && isObject(doc.info) && Array.isArray(doc.item);
}

type Auth = Record<string, unknown> | undefined;

interface Walk {
  losses: Losses;
  names: UniqueNames;
  requests: Request[];
}

function pairsOf(list: unknown, losses: Losses, where: string, what: string): [string, string][] {
  const out: [string, string][] = [];
  for (const p of asArray(list)) {
    if (!isObject(p)) continue;
    const key = asText(p.key);
    if (p.disabled === true) {
      losses.add(`disabled ${what} ${key}`, where);
      continue;
    }
    out.push([key, asText(p.value)]);
  }
  return out;
}

function authValue(auth: Record<string, unknown>, kind: string, key: string): string {
  const list = auth[kind];
  // Older exports keep the values as an object rather than a list of key/value pairs.
  if (isObject(list)) return asText(list[key]);
  const found = asArray(list).find((p) => isObject(p) && p.key === key);
  return isObject(found) ? asText(found.value) : '';
}

function applyAuth(request: Request, auth: Auth, losses: Losses, where: string): void {
  if (auth === undefined) return;
  const type = asText(auth.type);
  if (type === 'noauth' || type === '') return;
  if (type === 'bearer') {
    authHeader(request, { kind: 'bearer', token: authValue(auth, 'bearer', 'token') }, losses, where);
  } else if (type === 'basic') {
    const user = authValue(auth, 'basic', 'username');
    const password = authValue(auth, 'basic', 'password');
    authHeader(request, { kind: 'basic', user, password }, losses, where);
  } else {
    losses.add(`${type} authentication`, where);
  }
}

function noteScripts(events: unknown, losses: Losses, where: string): void {
  for (const e of asArray(events)) {
    if (!isObject(e) || !isObject(e.script)) continue;
    const exec = e.script.exec;
    const text = Array.isArray(exec) ? exec.join('\n') : asText(exec);
    if (text.trim() === '') continue;
    losses.add(e.listen === 'test' ? 'tests (scripts run after the response)' : 'pre-request scripts', where);
  }
}

/** The URL of an object that lacks its text, put together from its parts. */
function urlFromParts(url: Record<string, unknown>): string {
  const joined = (v: unknown, glue: string) =>
    Array.isArray(v) ? v.map((p) => (isObject(p) ? asText(p.value) : asText(p))).join(glue) : asText(v);
  const protocol = asText(url.protocol);
  const port = asText(url.port);
  const path = joined(url.path, '/');
  const query = asArray(url.query)
    .filter((p) => isObject(p) && p.disabled !== true)
    .map((p) => `${asText((p as Record<string, unknown>).key)}=${asText((p as Record<string, unknown>).value)}`)
    .join('&');
  const hash = asText(url.hash);
  return (
    (protocol === '' ? '' : `${protocol}://`) +
    joined(url.host, '.') +
    (port === '' ? '' : `:${port}`) +
    (path === '' || path.startsWith('/') ? path : `/${path}`) +
    (query === '' ? '' : `?${query}`) +
    (hash === '' ? '' : `#${hash}`)
  );
}

const samePairs = (a: [string, string][], b: [string, string][]) =>
  a.length === b.length && a.every(([k, v], i) => k === b[i][0] && v === b[i][1]);

/**
 * The URL's text keeps its fragment, and any query text before the listed parameters (which this program's
 * own export writes apart); the listed parameters become the request's query map where the names are unique.
 */
function readUrl(request: Request, url: unknown, losses: Losses, where: string): void {
  const object = isObject(url) ? url : undefined;
  if (object && asArray(object.variable).length > 0) losses.add('path variables (:name)', where);
  const text = object ? (typeof object.raw === 'string' ? object.raw : urlFromParts(object)) : asText(url);
  if (object && !Array.isArray(object.query)) {
    // Without a list, the text holds no parameters apart from the URL: it stays as written.
    request.url = text;
    return;
  }
  const hash = text.indexOf('#');
  const fragment = hash < 0 ? '' : text.slice(hash);
  const { base, query } = splitUrl(text);
  const pieces = query === undefined || query === '' ? [] : query.split('&');
  let kept: string[] = [];
  let pairs = parseQuery(query ?? '');
  if (object && Array.isArray(object.query)) {
    const listed = pairsOf(object.query, losses, where, 'query parameter').map(
      ([k, v]) => [decodePart(k), decodePart(v)] as [string, string],
    );
    const before = pieces.length - listed.length;
    if (before >= 0 && samePairs(pairs.slice(before), listed)) {
      kept = pieces.slice(0, before);
    } else if (pieces.length > 0) {
      losses.add('query text of the URL that its list of parameters does not match (the list is kept)', where);
    }
    pairs = listed;
  }
  if (new Set(pairs.map(([k]) => k)).size === pairs.length) {
    request.url = base + (query !== undefined && kept.length > 0 ? `?${kept.join('&')}` : '') + fragment;
    if (pairs.length > 0) request.query = Object.fromEntries(pairs);
  } else if (object) {
    // A repeated name cannot live in a map: the query stays in the URL.
    const written = pairs.map(([k, v]) => `${encodePart(k)}=${encodePart(v)}`);
    request.url = `${base}?${[...kept, ...written].join('&')}${fragment}`;
  } else {
    request.url = text;
  }
}

const LANGUAGE_TYPES: Record<string, string> = {
  json: 'application/json',
  xml: 'application/xml',
  html: 'text/html',
  javascript: 'application/javascript',
  text: 'text/plain',
};

function readBody(request: Request, body: unknown, contentType: string | undefined, losses: Losses, where: string) {
  if (!isObject(body) || body.disabled === true) return;
  const mode = asText(body.mode);
  if (mode === 'raw') {
    const options = isObject(body.options) && isObject(body.options.raw) ? body.options.raw : {};
    // Some writers leave JSON as the value itself rather than its text.
    const structured = typeof body.raw === 'object' && body.raw !== null;
    const raw = structured ? JSON.stringify(body.raw, null, 2) : asText(body.raw);
    const language = structured ? 'json' : asText(options.language);
    const type = contentType ?? LANGUAGE_TYPES[language] ?? 'text/plain';
    request.body = { contentType: type, content: raw };
  } else if (mode === 'urlencoded') {
    const pairs = pairsOf(body.urlencoded, losses, where, 'form field');
    request.body = { contentType: contentType ?? 'application/x-www-form-urlencoded', content: formEncode(pairs) };
  } else if (mode === 'formdata') {
    const fields: [string, string][] = [];
    for (const p of asArray(body.formdata)) {
      if (!isObject(p)) continue;
      const key = asText(p.key);
      if (p.disabled === true) losses.add(`disabled form field ${key}`, where);
      else if (p.type === 'file') losses.add(`file field ${key} of a multipart form`, where);
      else fields.push([key, asText(p.value)]);
    }
    // The boundary is part of the body, so a typed Content-Type header would contradict it.
    request.body = multipart(fields);
  } else if (mode === 'graphql') {
    const g = isObject(body.graphql) ? body.graphql : {};
    const payload: Record<string, unknown> = { query: asText(g.query) };
    const vars = asText(g.variables).trim();
    if (vars !== '') {
      try {
        payload.variables = JSON.parse(vars);
      } catch {
        losses.add('GraphQL variables that are not JSON', where);
      }
    }
    request.body = { contentType: 'application/json', content: JSON.stringify(payload, null, 2) };
  } else if (mode === 'file') {
    losses.add('file body', where);
  } else if (mode !== '') {
    losses.add(`${mode} body`, where);
  }
}

/** Headers as a list, or as one text of "Name: value" lines. */
function headerPairs(header: unknown, losses: Losses, where: string): [string, string][] {
  if (typeof header !== 'string') return pairsOf(header, losses, where, 'header');
  const out: [string, string][] = [];
  for (const line of header.split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon > 0) out.push([line.slice(0, colon).trim(), line.slice(colon + 1).trim()]);
    else if (line.trim() !== '') losses.add(`header line without a name: ${line.trim()}`, where);
  }
  return out;
}

function readRequest(item: Record<string, unknown>, name: string, inherited: Auth, walk: Walk): void {
  const { losses } = walk;
  noteScripts(item.event, losses, name);
  if (asArray(item.response).length > 0) losses.add('saved example responses', name);
  const r = typeof item.request === 'string' ? { url: item.request } : isObject(item.request) ? item.request : {};
  const method = toMethod(r.method);
  if (method === undefined) {
    losses.add(`request with the method ${asText(r.method)} (left out)`, name);
    return;
  }
  const request: Request = { name: walk.names.claim(name), protocol: 'http', method, url: '' };
  readUrl(request, r.url, losses, name);
  const headers = headerPairs(r.header, losses, name);
  const contentType = placeHeaders(request, headers, losses, name);
  readBody(request, r.body, contentType, losses, name);
  const typed = headers.filter(([k]) => k.toLowerCase() === 'content-type').pop();
  keepContentType(request, contentType, typed?.[0]);
  applyAuth(request, isObject(r.auth) ? r.auth : inherited, losses, name);
  walk.requests.push(request);
}

function walkItems(items: unknown, folders: string[], inherited: Auth, walk: Walk): void {
  for (const item of asArray(items)) {
    if (!isObject(item)) continue;
    const name = cleanName(item.name, 'Untitled');
    const path = joinPath(folders, name);
    if (Array.isArray(item.item)) {
      if (folders.length + 1 >= MAX_DEPTH) {
        walk.losses.add('folders nested too deeply (left out)', path);
        continue;
      }
      noteScripts(item.event, walk.losses, path);
      walkItems(item.item, [...folders, name], isObject(item.auth) ? item.auth : inherited, walk);
    } else {
      readRequest(item, path, inherited, walk);
    }
  }
}

export function importPostman(doc: unknown): ImportResult {
  const root = isObject(doc) ? doc : {};
  const info = isObject(root.info) ? root.info : {};
  const walk: Walk = { losses: new Losses(), names: new UniqueNames(), requests: [] };
  const name = cleanName(info.name, 'Imported collection');
  noteScripts(root.event, walk.losses, name);
  walkItems(root.item, [], isObject(root.auth) ? root.auth : undefined, walk);
  const variables = pairsOf(root.variable, walk.losses, name, 'variable');
  const seen = new Set<string>();
  for (const [key] of variables) {
    if (key === '') walk.losses.add('variable without a name (left out)', name);
    else if (seen.has(key)) walk.losses.add(`repeated variable ${key} (the last value is kept)`, name);
    seen.add(key);
  }
  const environments = variables.length > 0 ? [environment(COLLECTION_VARIABLES, variables)] : [];
  return finish(name, walk.requests, environments, walk.losses);
}

interface Folder {
  name: string;
  item: unknown[];
}

/** The collection as Postman v2.1 JSON; requests named "A / B / x" go back into folders A and B. */
export function exportPostman(collection: Collection): { text: string; notCarried: NotCarried[] } {
  const losses = new Losses();
  const root: Folder = { name: collection.name, item: [] };
  // What an import of the file would rename is named here, so that nothing changes unsaid on the way back.
  if (cleanName(collection.name, '') !== collection.name)
    losses.add('collection name that is not one plain line', collection.name);
  const names = new UniqueNames();
  for (const r of collection.requests ?? []) {
    if ((r.protocol ?? 'http') !== 'http') {
      losses.add(`${r.protocol} request`, r.name);
      continue;
    }
    if (r.auth) losses.add(`auth provider ${r.auth.provider}`, r.name);
    if (cleanName(r.name, 'Untitled') !== r.name) losses.add('request name that is not one plain line', r.name);
    else if (names.claim(r.name) !== r.name) losses.add('request name used more than once (numbered)', r.name);
    const segments = r.name.split(' / ');
    // A segment that an import would rename cannot be a folder and stay the same on the way back.
    const foldable = segments.every((s) => s !== '' && cleanName(s, '') === s);
    const folders = foldable ? segments.slice(0, -1) : [];
    let parent = root;
    for (const f of folders) {
      const last = parent.item[parent.item.length - 1];
      if (isObject(last) && Array.isArray(last.item) && last.name === f) parent = last as unknown as Folder;
      else {
        const folder: Folder = { name: f, item: [] };
        parent.item.push(folder);
        parent = folder;
      }
    }
    parent.item.push({ name: foldable ? segments[segments.length - 1] : r.name, request: exportRequest(r, losses) });
  }
  const envs = collection.environments ?? [];
  const [vars, ...rest] = envs;
  if (vars && vars.name !== COLLECTION_VARIABLES) {
    losses.add(
      `environment name (a collection file's variables have none; they come back as ${COLLECTION_VARIABLES})`,
      vars.name,
    );
  }
  if (vars && Object.keys(vars.variables ?? {}).length === 0) losses.add('environment without variables', vars.name);
  for (const e of rest) losses.add('environment (a collection file holds one set of variables)', e.name);
  for (const p of collection.pipelines ?? []) losses.add('pipeline', p.name);
  for (const s of collection.specSources ?? []) losses.add('API description source', s.name);
  for (const a of collection.authProviders ?? []) losses.add('auth provider', a.name);
  const out: Record<string, unknown> = {
    info: { name: collection.name, schema: POSTMAN_SCHEMA },
    item: root.item,
  };
  if (vars) {
    out.variable = Object.entries(vars.variables ?? {}).map(([key, value]) => ({ key, value, type: 'string' }));
  }
  return { text: `${JSON.stringify(out, null, 2)}\n`, notCarried: losses.list() };
}

/**
 * The query parameters follow any query the URL's own text has and come before its fragment; only they are
 * listed, so that an import can tell the two apart again.
 */
function exportUrl(r: Request, losses: Losses): Record<string, unknown> {
  const query = Object.entries(r.query ?? {}).map(([key, value]) => ({
    key: encodePart(key),
    value: encodePart(value),
  }));
  if (query.length === 0) return { raw: r.url };
  const hash = r.url.indexOf('#');
  const [text, fragment] = hash < 0 ? [r.url, ''] : [r.url.slice(0, hash), r.url.slice(hash)];
  if (text.endsWith('?')) losses.add('a ? that ends the URL before its query parameters', r.name);
  const glue = !text.includes('?') ? '?' : text.endsWith('?') ? '' : '&';
  return { raw: text + glue + query.map((q) => `${q.key}=${q.value}`).join('&') + fragment, query };
}

function exportRequest(r: Request, losses: Losses): Record<string, unknown> {
  const header = Object.entries(r.headers ?? {}).map(([key, value]) => ({ key, value }));
  const lower = header.map((h) => h.key.toLowerCase());
  if (new Set(lower).size < lower.length)
    losses.add('header names that differ only in letter case (the last is kept)', r.name);
  const out: Record<string, unknown> = { method: r.method, header, url: exportUrl(r, losses) };
  if (r.body) {
    if (!lower.includes('content-type')) header.push({ key: 'Content-Type', value: r.body.contentType });
    else losses.add("Content-Type header beside the body's type (the header's value becomes the body's type)", r.name);
    out.body = { mode: 'raw', raw: r.body.content };
  }
  return out;
}
