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

/** A read failure that only says the file is not there, so a fresh document may take its place. */
export function isMissingFile(message: string): boolean {
  return message.startsWith('cannot read ') && /no such file or directory|not found|cannot find/i.test(message);
}
