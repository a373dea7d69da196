// What the documentation page shows of a resolved endpoint.

import type { Body, BodyDoc, FieldDoc, ResolvedEndpoint, ResponseDoc } from '../core/types';
import { statusTone } from '../core/format';
import { prettyJson } from '../json/prettyJson';

export type { BodyDoc, FieldDoc, ResponseDoc };

export type ParamLocation = 'path' | 'query' | 'header' | 'cookie';

export interface ParamRow {
  name: string;
  type: string;
  required: boolean;
  description: string | null;
  example: string | null;
}

export interface ParamSection {
  location: ParamLocation;
  title: string;
  rows: ParamRow[];
}

const SECTIONS: { location: ParamLocation; title: string }[] = [
  { location: 'path', title: 'Path parameters' },
  { location: 'query', title: 'Query parameters' },
  { location: 'header', title: 'Headers' },
  { location: 'cookie', title: 'Cookies' },
];

function nonEmpty(value: string | null): string | null {
  return value !== null && value !== '' ? value : null;
}

function lookup(map: Record<string, string> | undefined, name: string): string | undefined {
  return map && Object.prototype.hasOwnProperty.call(map, name) ? map[name] : undefined;
}

/** The parameter sections that have rows, in page order. */
export function paramSections(endpoint: ResolvedEndpoint): ParamSection[] {
  const req = endpoint.request;
  const rows = new Map<string, ParamRow[]>(SECTIONS.map((s) => [s.location, []]));
  if (endpoint.parameters.length > 0) {
    for (const p of endpoint.parameters) {
      const list = rows.get(p.location);
      if (!list) continue;
      const source = p.location === 'query' ? req.query : p.location === 'header' ? req.headers : undefined;
      list.push({
        name: p.name,
        type: p.schemaType ?? 'string',
        required: p.required,
        description: nonEmpty(p.description),
        // an empty template value is a blank to fill in, not an example
        example: nonEmpty(lookup(source, p.name) ?? null),
      });
    }
  } else {
    const plain = (map: Record<string, string> | undefined): ParamRow[] =>
      Object.entries(map ?? {}).map(([name, value]) => ({
        name,
        type: 'string',
        required: false,
        description: null,
        example: value !== '' ? value : null,
      }));
    rows.set('query', plain(req.query));
    rows.set('header', plain(req.headers));
  }
  return SECTIONS.map((s) => ({ ...s, rows: rows.get(s.location) ?? [] })).filter((s) => s.rows.length > 0);
}

// Empty descriptions read as none; the depth bound keeps a hostile document from exhausting the stack.
function fieldDocs(fields: FieldDoc[], depth = 0): FieldDoc[] {
  if (depth > 64) return [];
  return fields.map((f) => ({
    ...f,
    description: nonEmpty(f.description),
    children: fieldDocs(f.children, depth + 1),
  }));
}

export function bodyDocOf(endpoint: ResolvedEndpoint): BodyDoc | null {
  const b = endpoint.bodyDoc;
  return b && { ...b, description: nonEmpty(b.description), fields: fieldDocs(b.fields) };
}

export function responsesOf(endpoint: ResolvedEndpoint): ResponseDoc[] {
  return endpoint.responses.map((r) => ({
    ...r,
    description: nonEmpty(r.description),
    contentType: nonEmpty(r.contentType),
  }));
}

/** The body as shown and copied: JSON content of a JSON type indented by two spaces, anything else as it is. */
export function bodyBlockText(body: Body): string {
  if (!/json/i.test(body.contentType)) return body.content;
  return prettyJson(body.content) ?? body.content;
}

/** The content type shown beside "Request body". */
export function bodyContentType(doc: BodyDoc | null, body: Body | undefined): string {
  return doc?.contentType || body?.contentType || '';
}

/** The element id of an endpoint's section. */
export function sectionId(key: string): string {
  return 'ep-' + key.replace(/[^A-Za-z0-9]+/g, '-');
}

/** The colour of a documented status, which may be a word such as "default". */
export function responseStatusColor(status: string): string {
  const code = /^\d+$/.test(status.trim()) ? Number(status) : NaN;
  return statusTone(Number.isFinite(code) ? code : -1);
}

export function countText(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

export type TickState = 'all' | 'some' | 'none';

export function tickState(ids: readonly string[], ticked: ReadonlySet<string>): TickState {
  const n = ids.filter((id) => ticked.has(id)).length;
  return n === 0 ? 'none' : n === ids.length ? 'all' : 'some';
}

/** Ticks or unticks every id of a group; returns the new set. */
export function setTicked(ticked: ReadonlySet<string>, ids: readonly string[], on: boolean): Set<string> {
  const next = new Set(ticked);
  for (const id of ids) {
    if (on) next.add(id);
    else next.delete(id);
  }
  return next;
}

export type CopyState = 'idle' | 'busy' | 'copied' | 'error';

export function specCopyLabel(state: CopyState, count: number): string {
  if (state === 'copied') return 'Copied';
  if (state === 'busy') return 'Copying…';
  return count > 0 ? `Copy spec JSON (${count})` : 'Copy spec JSON';
}

export function specCopyTooltip(count: number): string {
  if (count === 0) return 'Check endpoints below to copy their part of the spec';
  return `Copy an OpenAPI JSON subset with the ${count} checked ${count === 1 ? 'endpoint' : 'endpoints'}`;
}
