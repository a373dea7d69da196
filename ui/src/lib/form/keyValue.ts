// The row model behind the key-value editor and the body fields of the request form.
import type { Body, Request } from '../core/types';

export interface KvRow {
  key: string;
  value: string;
}

export function rowsFromMap(map: Record<string, string> | undefined): KvRow[] {
  return Object.entries(map ?? {}).map(([key, value]) => ({ key, value }));
}

/** Keys are trimmed, rows without a key are skipped, and a later row wins over an earlier one with the same key. */
export function mapFromRows(rows: readonly KvRow[]): Record<string, string> {
  const map: Record<string, string> = {};
  for (const row of rows) {
    const key = row.key.trim();
    if (key !== '') map[key] = row.value;
  }
  return map;
}

export function methodHasNoBody(method: string): boolean {
  return method === 'GET' || method === 'HEAD' || method === 'OPTIONS';
}

export interface BodyFields {
  contentType: string;
  content: string;
}

export function bodyFields(request: Request): BodyFields {
  return { contentType: request.body?.contentType ?? 'application/json', content: request.body?.content ?? '' };
}

/** The body the fields stand for: none when the content is empty; the content type is kept as typed. */
export function bodyFromFields(fields: BodyFields): Body | undefined {
  return fields.content === '' ? undefined : { contentType: fields.contentType, content: fields.content };
}

export function storeBody(request: Request, fields: BodyFields): void {
  const body = bodyFromFields(fields);
  if (body) request.body = body;
  else delete request.body;
}

/** Same entries in the same order: what decides whether an editor's rows still show the map. */
export function sameMap(a: Record<string, string> | undefined, b: Record<string, string> | undefined): boolean {
  const x = Object.entries(a ?? {});
  const y = Object.entries(b ?? {});
  return x.length === y.length && x.every(([k, v], i) => y[i][0] === k && y[i][1] === v);
}

export function sameBody(a: Body | undefined, b: Body | undefined): boolean {
  return a === undefined || b === undefined ? a === b : a.contentType === b.contentType && a.content === b.content;
}
