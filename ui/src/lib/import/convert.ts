// Picks the converter for a file's content.

import type { Collection, Request } from '../core/types';
import { ImportError, type ImportResult } from './common';
import { importHar, isHar } from './har';
import { importInsomnia, isInsomnia } from './insomnia';
import { importPostman, isPostman } from './postman';

export type ImportFormat = 'postman' | 'insomnia' | 'har';

export { ImportError };

/** Reads an exported file's text; the file name stands in for a collection name the format lacks. */
export function convertImport(text: string, fileName: string): ImportResult & { format: ImportFormat } {
  let doc: unknown;
  try {
    // Editors on some systems start UTF-8 files with a byte order mark.
    doc = JSON.parse(text.replace(/^\uFEFF/, ''));
  } catch (e) {
    throw new ImportError(`The file is not JSON: ${e instanceof Error ? e.message : String(e)}`);
  }
  const converted = convert(doc, fileName);
  return MAY_HOLD_SURROGATE.test(text) ? { ...converted, ...wellFormed(converted) } : converted;
}

function convert(doc: unknown, fileName: string): ImportResult & { format: ImportFormat } {
  if (isPostman(doc)) return { format: 'postman', ...importPostman(doc) };
  if (isInsomnia(doc)) return { format: 'insomnia', ...importInsomnia(doc) };
  if (isHar(doc)) return { format: 'har', ...importHar(doc, fileName.replace(/\.[^.]*$/, '')) };
  throw new ImportError('The file is not a Postman v2.1 collection, an Insomnia v4 export or a HAR file.');
}

function replaceLone(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const paired = c >= 0xd800 && c <= 0xdbff && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
    if (paired) out += text[i] + text[++i];
    else out += c >= 0xd800 && c <= 0xdfff ? '\uFFFD' : text[i];
  }
  return out;
}

// JSON may escape half of a surrogate pair alone; no collection file can hold that, so it becomes U+FFFD. A value with
// nothing to fix is given back as it is: copying every request of a large file cost the import most of its time.
function fixStrings(value: unknown, changed: { any: boolean }): unknown {
  if (typeof value === 'string') {
    if (!SURROGATE.test(value)) return value;
    const fixed = replaceLone(value);
    if (fixed !== value) changed.any = true;
    return fixed;
  }
  if (Array.isArray(value)) {
    let out: unknown[] | null = null;
    for (let i = 0; i < value.length; i++) {
      const v = fixStrings(value[i], changed);
      if (out === null && v !== value[i]) out = value.slice(0, i);
      out?.push(v);
    }
    return out ?? value;
  }
  if (typeof value === 'object' && value !== null) {
    const entries = Object.entries(value);
    const fixed = entries.map(([k, v]) => [fixStrings(k, changed) as string, fixStrings(v, changed)] as const);
    if (fixed.every(([k, v], i) => k === entries[i][0] && v === entries[i][1])) return value;
    const out: Record<string, unknown> = {};
    for (const [key, v] of fixed) {
      Object.defineProperty(out, key, { value: v, enumerable: true, writable: true, configurable: true });
    }
    return out;
  }
  return value;
}

const SURROGATE = /[\uD800-\uDFFF]/;
// Half of a pair can only be in the text itself or written as an escape: without either, nothing needs a look.
const MAY_HOLD_SURROGATE = /[\uD800-\uDFFF]|\\u[dD][89a-fA-F]/;

function wellFormed({ collection, notCarried }: ImportResult): ImportResult {
  const what = 'text with half of a surrogate pair (written as \uFFFD)';
  const where: string[] = [];
  const requests = (collection.requests ?? []).map((r) => {
    const changed = { any: false };
    const fixed = fixStrings(r, changed) as Request;
    if (changed.any) where.push(fixed.name);
    return fixed;
  });
  const changed = { any: false };
  const rest = fixStrings({ ...collection, requests: undefined }, changed) as Collection;
  if (changed.any) where.push(rest.name);
  if (where.length === 0) return { collection, notCarried };
  const out: Collection = { ...rest };
  delete out.requests;
  if (collection.requests) out.requests = requests;
  return { collection: out, notCarried: [...notCarried, { what, where }] };
}

/** A file name for the new collection: its name with only safe characters, never empty or hidden. */
export function fileStem(name: string): string {
  const stem = name
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^A-Za-z0-9._ -]+/g, '-')
    .replace(/[\s.]+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^[-_]+|[-_]+$/g, '')
    .toLowerCase()
    .slice(0, 60);
  return stem === '' ? 'imported' : stem;
}
