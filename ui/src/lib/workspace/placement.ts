import { CoreError, errorKind, errorText } from '../bridge/bridge';
import type { Collection, Request } from '../core/types';
import type { RequestSource } from '../tabs/tabModel';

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

/** The folder's own name: the last non-empty segment of its path. */
export function folderName(dir: string): string {
  const parts = dir.split('/').filter((s) => s !== '');
  return parts.length ? parts[parts.length - 1] : dir;
}

/**
 * Where a saved request goes: over its source entry when the source is this collection and still in range,
 * otherwise appended. Returns a new list; the old one is not touched.
 */
export function placeRequest(
  requests: readonly Request[] | undefined,
  request: Request,
  source: RequestSource | undefined,
  collectionPath: string,
): { requests: Request[]; index: number } {
  const list = (requests ?? []).slice();
  if (source && source.collectionPath === collectionPath && source.index >= 0 && source.index < list.length) {
    list[source.index] = request;
    return { requests: list, index: source.index };
  }
  list.push(request);
  return { requests: list, index: list.length - 1 };
}

/** A read failure that says the file is not there, so a fresh document may take its place. */
export function isMissingFile(e: unknown): boolean {
  return errorKind(e) === 'not_found';
}

/** Why nothing is saved into a document that is there but could not be read; the file is left as it is. */
export function unreadableDocumentError(path: string, e: unknown): CoreError {
  return new CoreError(`${path} exists but could not be read, so it was left untouched: ${errorText(e)}`, errorKind(e));
}
