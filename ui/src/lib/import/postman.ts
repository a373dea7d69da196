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
  placeQuery,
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

function readUrl(request: Request, url: unknown, losses: Losses, where: string): void {
  if (!isObject(url)) {
    const { base, query } = splitUrl(asText(url));
    placeQuery(request, base, query === undefined ? [] : parseQuery(query), query ?? '');
    return;
  }
  const { base, query } = splitUrl(asText(url.raw));
  if (asArray(url.variable).length > 0) losses.add('path variables (:name)', where);
  if (Array.isArray(url.query)) {
    const pairs = pairsOf(url.query, losses, where, 'query parameter').map(
      ([k, v]) => [decodePart(k), decodePart(v)] as [string, string],
    );
    const raw = pairs.map(([k, v]) => `${encodePart(k)}=${encodePart(v)}`).join('&');
    placeQuery(request, base, pairs, raw);
  } else {
    placeQuery(request, base, query === undefined ? [] : parseQuery(query), query ?? '');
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
    const raw = asText(body.raw);
    const options = isObject(body.options) && isObject(body.options.raw) ? body.options.raw : {};
    const type = contentType ?? LANGUAGE_TYPES[asText(options.language)] ?? 'text/plain';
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
  keepContentType(request, contentType);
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
  const headerPairs = typeof r.header === 'string' ? [] : pairsOf(r.header, losses, name, 'header');
  const contentType = placeHeaders(request, headerPairs, losses, name);
  readBody(request, r.body, contentType, losses, name);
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
  for (const r of collection.requests ?? []) {
    if ((r.protocol ?? 'http') !== 'http') {
      losses.add(`${r.protocol} request`, r.name);
      continue;
    }
    if (r.auth) losses.add(`auth provider ${r.auth.provider}`, r.name);
    const segments = r.name.split(' / ');
    // A segment that an import would rename cannot be a folder and stay the same on the way back.
    const foldable = segments.every((s) => cleanName(s, '') === s);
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
    parent.item.push({ name: foldable ? segments[segments.length - 1] : r.name, request: exportRequest(r) });
  }
  const envs = collection.environments ?? [];
  const [vars, ...rest] = envs;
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

function exportRequest(r: Request): Record<string, unknown> {
  const query = Object.entries(r.query ?? {}).map(([key, value]) => ({
    key: encodePart(key),
    value: encodePart(value),
  }));
  const raw = query.length > 0 ? `${r.url}?${query.map((q) => `${q.key}=${q.value}`).join('&')}` : r.url;
  const url: Record<string, unknown> = { raw };
  if (query.length > 0) url.query = query;
  const header = Object.entries(r.headers ?? {}).map(([key, value]) => ({ key, value }));
  const out: Record<string, unknown> = { method: r.method, header, url };
  if (r.body) {
    if (!header.some((h) => h.key.toLowerCase() === 'content-type')) {
      header.push({ key: 'Content-Type', value: r.body.contentType });
    }
    out.body = { mode: 'raw', raw: r.body.content };
  }
  return out;
}
