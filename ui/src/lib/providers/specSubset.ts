// The part of an OpenAPI document that a set of endpoints needs, as a document of its own.
import type { ResolvedEndpoint } from '../core/types';

type JsonObject = Record<string, unknown>;

const METHODS = ['get', 'post', 'put', 'patch', 'delete', 'head', 'options'] as const;
const ROOT_KEYS = ['openapi', 'swagger', 'info', 'servers', 'basePath', 'host', 'schemes', 'security'] as const;
const PATH_ITEM_KEYS = ['summary', 'description', 'servers', 'parameters'] as const;

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function has(obj: JsonObject, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

// Keys come from the document, so "__proto__" and friends must land as plain members.
function put(obj: JsonObject, key: string, value: unknown): void {
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

function copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function securityNames(list: unknown, into: Set<string>): void {
  if (!Array.isArray(list)) return;
  for (const entry of list) if (isObject(entry)) for (const name of Object.keys(entry)) into.add(name);
}

/** Every "$ref" text starting with "#/" inside a value; iterative, so deep nesting cannot exhaust the stack. */
export function localRefs(value: unknown): string[] {
  const found: string[] = [];
  const stack: unknown[] = [value];
  while (stack.length > 0) {
    const v = stack.pop();
    if (Array.isArray(v)) {
      for (let i = v.length - 1; i >= 0; i--) stack.push(v[i]);
    } else if (isObject(v)) {
      const ref = has(v, '$ref') ? v.$ref : undefined;
      if (typeof ref === 'string' && ref.startsWith('#/')) found.push(ref);
      const keys = Object.keys(v);
      for (let i = keys.length - 1; i >= 0; i--) stack.push(v[keys[i]]);
    }
  }
  return found;
}

function pointerSegments(ref: string): string[] {
  return ref
    .slice(2)
    .split('/')
    .map((s) => s.replace(/~1/g, '/').replace(/~0/g, '~'));
}

/** The value a local pointer names; only objects are walked through, and only their own members. */
export function resolvePointer(document: unknown, ref: string): { value: unknown } | null {
  if (!ref.startsWith('#/')) return null;
  let at: unknown = document;
  for (const segment of pointerSegments(ref)) {
    if (!isObject(at) || !has(at, segment)) return null;
    at = at[segment];
  }
  return { value: at };
}

function placeAt(result: JsonObject, segments: string[], value: unknown): void {
  let at = result;
  for (const segment of segments.slice(0, -1)) {
    let next = has(at, segment) ? at[segment] : undefined;
    if (!isObject(next)) {
      next = {};
      put(at, segment, next);
    }
    at = next as JsonObject;
  }
  put(at, segments[segments.length - 1], value);
}

/** The operations of these endpoints by path key, as lower-case method keys. */
function operationsByPath(endpoints: Iterable<Pick<ResolvedEndpoint, 'path' | 'request'>>): Map<string, Set<string>> {
  const byPath = new Map<string, Set<string>>();
  for (const e of endpoints) {
    let methods = byPath.get(e.path);
    if (!methods) byPath.set(e.path, (methods = new Set()));
    methods.add(e.request.method.toLowerCase());
  }
  return byPath;
}

/** The subset for the ticked endpoints (as the core resolved them), or null when none of them is in the document. */
export function specSubset(
  document: unknown,
  ticked: Iterable<Pick<ResolvedEndpoint, 'path' | 'request'>>,
): JsonObject | null {
  if (!isObject(document) || !isObject(document.paths)) return null;
  const wanted = operationsByPath(ticked);
  const tagNames = new Set<string>();
  const schemeNames = new Set<string>();

  const paths: JsonObject = {};
  let kept = 0;
  for (const [path, item] of Object.entries(document.paths)) {
    const methods = wanted.get(path);
    if (!methods || !isObject(item)) continue;
    const out: JsonObject = {};
    let ops = 0;
    for (const method of METHODS) {
      if (!has(item, method) || !methods.has(method)) continue;
      const op = item[method];
      put(out, method, copy(op));
      ops += 1;
      if (isObject(op)) {
        if (Array.isArray(op.tags)) for (const t of op.tags) if (typeof t === 'string') tagNames.add(t);
        securityNames(op.security, schemeNames);
      }
    }
    if (ops === 0) continue;
    for (const key of PATH_ITEM_KEYS) if (has(item, key)) put(out, key, copy(item[key]));
    put(paths, path, out);
    kept += 1;
  }
  if (kept === 0) return null;

  const result: JsonObject = {};
  for (const key of ROOT_KEYS) if (has(document, key)) put(result, key, copy(document[key]));
  securityNames(document.security, schemeNames);
  if (Array.isArray(document.tags)) {
    const tags = document.tags.filter((t) => isObject(t) && typeof t.name === 'string' && tagNames.has(t.name));
    if (tags.length > 0) put(result, 'tags', copy(tags));
  }
  put(result, 'paths', paths);

  const pending = localRefs(paths);
  for (const name of schemeNames) {
    const segment = name.replace(/~/g, '~0').replace(/\//g, '~1');
    for (const ref of [`#/components/securitySchemes/${segment}`, `#/securityDefinitions/${segment}`]) {
      if (resolvePointer(document, ref)) pending.push(ref);
    }
  }
  const done = new Set<string>();
  while (pending.length > 0) {
    const ref = pending.pop() as string;
    if (done.has(ref)) continue;
    done.add(ref);
    const hit = resolvePointer(document, ref);
    if (!hit) continue;
    const value = copy(hit.value);
    placeAt(result, pointerSegments(ref), value);
    for (const next of localRefs(value)) if (!done.has(next)) pending.push(next);
  }
  return result;
}
