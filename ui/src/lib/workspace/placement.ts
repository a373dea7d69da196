import { CoreError, errorKind, errorText } from '../bridge/bridge';
import type { Collection } from '../core/types';

export const DEFAULT_COLLECTION_FILE = 'requests.yaml';

export function joinPath(dir: string, name: string): string {
  return dir.endsWith('/') ? `${dir}${name}` : `${dir}/${name}`;
}

export function defaultCollectionPath(dir: string): string {
  return joinPath(dir, DEFAULT_COLLECTION_FILE);
}

export function newDefaultCollection(): Collection {
  return { formatVersion: 1, name: 'requests', requests: [] };
}

/** The last segment of a file's path. */
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The folder's own name: the last non-empty segment of its path. */
export function folderName(dir: string): string {
  const parts = dir.split('/').filter((s) => s !== '');
  return parts.length ? parts[parts.length - 1] : dir;
}

/** A read failure that says the file is not there, so a fresh document may take its place. */
export function isMissingFile(e: unknown): boolean {
  return errorKind(e) === 'not_found';
}

/** Why nothing is saved into a document that is there but could not be read; the file is left as it is. */
export function unreadableDocumentError(path: string, e: unknown): CoreError {
  return new CoreError(`${path} exists but could not be read, so it was left untouched: ${errorText(e)}`, errorKind(e));
}
