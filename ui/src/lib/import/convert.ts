// Picks the converter for a file's content.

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
    doc = JSON.parse(text);
  } catch (e) {
    throw new ImportError(`The file is not JSON: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (isPostman(doc)) return { format: 'postman', ...importPostman(doc) };
  if (isInsomnia(doc)) return { format: 'insomnia', ...importInsomnia(doc) };
  if (isHar(doc)) return { format: 'har', ...importHar(doc, fileName.replace(/\.[^.]*$/, '')) };
  throw new ImportError('The file is not a Postman v2.1 collection, an Insomnia v4 export or a HAR file.');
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
