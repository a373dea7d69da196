// What the add dialog accepts as a provider's address: an http(s) URL, or the path of a file that exists.
import { errorKind } from '../bridge/bridge';
import { listCollections } from '../core/commands';

/** Why a typed address cannot be fetched, when that shows in the text itself; null for a plausible one. */
export function addressProblem(location: string): string | null {
  if (/^[^/:\s]+:\d+(\/|$)/.test(location)) return 'Add "http://" or "https://" in front of the address.';
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(location)?.[1]?.toLowerCase();
  if (scheme === undefined) {
    return location.startsWith('/') ? null : 'Give an http(s) URL, or the full path of a file (starting with "/").';
  }
  if (scheme !== 'http' && scheme !== 'https') return `Only http and https addresses can be fetched, not "${scheme}:".`;
  try {
    if (/^https?:\/\/[^/]/i.test(location) && new URL(location).hostname !== '') return null;
  } catch {
    // reported below
  }
  return 'This URL has no valid host.';
}

export function isFilePath(location: string): boolean {
  return location.startsWith('/');
}

/**
 * Asks the core whether a file path names something: listing it as a folder is cheap, reads no file and
 * fails as "not found" exactly when nothing is there. Any other failure is left for the fetch to report.
 */
export async function fileProblem(path: string): Promise<string | null> {
  try {
    await listCollections(path);
  } catch (e) {
    return errorKind(e) === 'not_found' ? 'No file exists at this path.' : null;
  }
  return 'This is a folder; give the path of an OpenAPI file in it.';
}
