// Insomnia v4 export JSON (import only).

import type { Environment, Request } from '../core/types';
import {
  asArray,
  asText,
  authHeader,
  cleanName,
  environment,
  finish,
  formEncode,
  ImportError,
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
} from './common';

type Resource = Record<string, unknown>;

export function isInsomnia(doc: unknown): boolean {
  return isObject(doc) && doc._type === 'export' && Array.isArray(doc.resources);
}

const TAG = /\{%[\s\S]*?%\}/;

/** `{{ _.name }}` and `{{ name }}` become `{{name}}`; template tags cannot be carried and are reported. */
function text(raw: unknown, losses: Losses, where: string): string {
  const t = asText(raw);
  if (TAG.test(t)) losses.add('template tags ({% … %}), kept as plain text', where);
  return t.replace(/\{\{\s*(?:_\.)?([^{}\s]+)\s*\}\}/g, '{{$1}}');
}

function pairs(list: unknown, losses: Losses, where: string, what: string): [string, string][] {
  const out: [string, string][] = [];
  for (const p of asArray(list)) {
    if (!isObject(p)) continue;
    const name = text(p.name, losses, where);
    if (p.disabled === true) losses.add(`disabled ${what} ${name}`, where);
    else out.push([name, text(p.value, losses, where)]);
  }
  return out;
}

function readBody(request: Request, r: Resource, contentType: string | undefined, losses: Losses, where: string) {
  const body = isObject(r.body) ? r.body : {};
  const mime = asText(body.mimeType);
  const type = contentType ?? (mime || undefined);
  if (asText(body.fileName) !== '') {
    losses.add('file body', where);
  } else if (mime === 'application/x-www-form-urlencoded') {
    request.body = { contentType: type ?? mime, content: formEncode(pairs(body.params, losses, where, 'form field')) };
  } else if (mime === 'multipart/form-data') {
    const fields: [string, string][] = [];
    for (const p of asArray(body.params)) {
      if (!isObject(p)) continue;
      const name = text(p.name, losses, where);
      if (p.disabled === true) losses.add(`disabled form field ${name}`, where);
      else if (p.type === 'file') losses.add(`file field ${name} of a multipart form`, where);
      else fields.push([name, text(p.value, losses, where)]);
    }
    request.body = multipart(fields);
  } else if (mime === 'application/graphql') {
    // The stored text is already the JSON that is sent.
    request.body = { contentType: 'application/json', content: text(body.text, losses, where) };
  } else if (body.text !== undefined) {
    request.body = { contentType: type ?? 'text/plain', content: text(body.text, losses, where) };
  }
  keepContentType(request, contentType);
}

function readAuth(request: Request, r: Resource, losses: Losses, where: string): void {
  const a = isObject(r.authentication) ? r.authentication : {};
  const type = asText(a.type);
  if (type === '' || type === 'none' || a.disabled === true) return;
  if (type === 'bearer') {
    const prefix = asText(a.prefix);
    if (prefix !== '' && prefix !== 'Bearer') losses.add(`bearer prefix ${prefix} (Bearer is used)`, where);
    authHeader(request, { kind: 'bearer', token: text(a.token, losses, where) }, losses, where);
  } else if (type === 'basic') {
    const user = text(a.username, losses, where);
    const password = text(a.password, losses, where);
    authHeader(request, { kind: 'basic', user, password }, losses, where);
  } else {
    losses.add(`${type} authentication`, where);
  }
}

function readRequest(r: Resource, path: string, names: UniqueNames, losses: Losses): Request | undefined {
  const method = toMethod(r.method);
  if (method === undefined) {
    losses.add(`request with the method ${asText(r.method)} (left out)`, path);
    return undefined;
  }
  for (const key of ['preRequestScript', 'afterResponseScript'] as const) {
    if (asText(r[key]).trim() !== '') {
      losses.add(key === 'preRequestScript' ? 'pre-request scripts' : 'after-response scripts', path);
    }
  }
  const request: Request = { name: names.claim(path), protocol: 'http', method, url: '' };
  const where = request.name;
  const { base, query } = splitUrl(text(r.url, losses, where));
  const inUrl = query === undefined ? [] : parseQuery(query);
  const params = pairs(r.parameters, losses, where, 'query parameter');
  const all = [...inUrl, ...params];
  const rawQuery = [query, ...params.map(([k, v]) => formEncode([[k, v]]))].filter((q) => q).join('&');
  placeQuery(request, base, all, rawQuery);
  const contentType = placeHeaders(request, pairs(r.headers, losses, where, 'header'), losses, where);
  readBody(request, r, contentType, losses, where);
  readAuth(request, r, losses, where);
  return request;
}

/** Flattens an environment's nested data into names joined by dots, as `{{ _.a.b }}` refers to them. */
function flatten(data: unknown, prefix: string, out: [string, string][], depth: number): void {
  if (!isObject(data) || depth > MAX_DEPTH) return;
  for (const [k, v] of Object.entries(data)) {
    const name = prefix === '' ? k : `${prefix}.${k}`;
    if (isObject(v)) flatten(v, name, out, depth + 1);
    else out.push([name, typeof v === 'string' ? v : JSON.stringify(v)]);
  }
}

/** What an environment passes on to the environments under it. */
interface Inherited {
  values: Map<string, string>;
  /** The characters of the names and values. */
  text: number;
  depth: number;
}

/** Bounds on all environments of one import together. */
export const MAX_ENV_VARIABLES = 200_000;
export const MAX_ENV_TEXT = 32 * 1024 * 1024;

function textOf(values: Map<string, string>): number {
  let n = 0;
  for (const [k, v] of values) n += k.length + v.length;
  return n;
}

function spend(budget: { variables: number; text: number }, inherited: Inherited, own: [string, string][]): void {
  budget.variables += inherited.values.size + own.length;
  budget.text += inherited.text + own.reduce((n, [k, v]) => n + k.length + v.length, 0);
  if (budget.variables > MAX_ENV_VARIABLES || budget.text > MAX_ENV_TEXT) {
    throw new ImportError(
      `The environments would hold more than ${MAX_ENV_VARIABLES.toLocaleString('en-US')} variables or ` +
        `${MAX_ENV_TEXT / 1024 / 1024} MB of text, as each nested environment repeats its parents' values. ` +
        'Nothing was imported.',
    );
  }
}

function sortKey(r: Resource): number {
  return typeof r.metaSortKey === 'number' ? r.metaSortKey : 0;
}

export function importInsomnia(doc: unknown): ImportResult {
  const resources = asArray(isObject(doc) ? doc.resources : undefined).filter(isObject);
  const losses = new Losses();
  const names = new UniqueNames();
  const children = new Map<unknown, Resource[]>();
  const ids = new Set(resources.map((r) => r._id));
  for (const r of resources) {
    // Anything whose parent is missing hangs from the top, so that nothing is lost by a broken link.
    const parent = ids.has(r.parentId) && r.parentId !== r._id ? r.parentId : null;
    const list = children.get(parent) ?? [];
    list.push(r);
    children.set(parent, list);
  }
  for (const list of children.values()) list.sort((a, b) => sortKey(a) - sortKey(b));

  const workspaces = resources.filter((r) => r._type === 'workspace');
  const name = cleanName(workspaces[0]?.name, 'Imported collection');
  const requests: Request[] = [];
  const environments: Environment[] = [];
  const envNames = new UniqueNames();
  const seen = new Set<unknown>();

  const budget = { variables: 0, text: 0 };
  const walk = (parent: unknown, folders: string[], inherited: Inherited) => {
    for (const r of children.get(parent) ?? []) {
      if (seen.has(r)) continue;
      seen.add(r);
      const label = cleanName(r.name, 'Untitled');
      const path = joinPath(folders, label);
      switch (r._type) {
        case 'workspace': {
          // A second workspace in one file keeps its name as the outer folder.
          walk(r._id, workspaces.length > 1 ? [...folders, label] : folders, inherited);
          break;
        }
        case 'request_group': {
          if (isObject(r.environment) && Object.keys(r.environment).length > 0) {
            losses.add('folder environment', path);
          }
          if (folders.length + 1 >= MAX_DEPTH) losses.add('folders nested too deeply (left out)', path);
          else walk(r._id, [...folders, label], inherited);
          break;
        }
        case 'request': {
          const request = readRequest(r, path, names, losses);
          if (request) requests.push(request);
          break;
        }
        case 'environment': {
          if (inherited.depth + 1 >= MAX_DEPTH) {
            losses.add('environments nested too deeply (left out, with those under them)', label);
            break;
          }
          const vars: [string, string][] = [];
          flatten(r.data, '', vars, 0);
          const subs = children.get(r._id) ?? [];
          // The base environment's values reach every sub-environment; alone, it is an environment itself.
          const emitted = subs.length === 0 || vars.length > 0;
          // Each environment repeats its parents' values, so a chain grows with the square of its length:
          // the sum is checked before anything is copied.
          if (emitted) spend(budget, inherited, vars);
          const values = vars.length === 0 ? inherited.values : new Map([...inherited.values, ...vars]);
          if (emitted) environments.push(environment(envNames.claim(label), [...values]));
          const text = vars.length === 0 ? inherited.text : textOf(values);
          walk(r._id, folders, { values, text, depth: inherited.depth + 1 });
          break;
        }
        case 'grpc_request':
        case 'websocket_request':
          losses.add(`${r._type === 'grpc_request' ? 'gRPC' : 'WebSocket'} request`, path);
          break;
        case 'unit_test_suite':
        case 'unit_test':
          losses.add('tests', path);
          break;
        case 'api_spec':
          if (asText(r.contents).trim() !== '') losses.add('API design document', label);
          break;
        default:
          // Cookie jars, client certificates and the like belong to the other program's own state.
          if (asArray(r.cookies).length > 0) losses.add('cookies', label);
      }
    }
  };
  walk(null, [], { values: new Map(), text: 0, depth: 0 });
  const lost = resources.filter((r) => !seen.has(r) && (r._type === 'request' || r._type === 'request_group'));
  for (const r of lost) losses.add('entries whose folders form a loop (left out)', cleanName(r.name, 'Untitled'));
  return finish(name, requests, environments, losses);
}
