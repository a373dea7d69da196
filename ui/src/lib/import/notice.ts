// The wording of the notice after an import or export.

import type { NotCarried } from './common';
import type { TransferReport } from './transfer.svelte';

const FORMATS = { postman: 'a Postman collection', insomnia: 'an Insomnia export', har: 'a HAR file' } as const;
const SHOWN_PLACES = 6;

function count(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}

export function summary(r: Pick<TransferReport, 'kind' | 'format' | 'path' | 'requests' | 'environments'>): string {
  const what = `${count(r.requests, 'request')} and ${count(r.environments, 'environment')}`;
  const file = r.path.slice(r.path.lastIndexOf('/') + 1);
  return r.kind === 'import'
    ? `${what} from ${FORMATS[r.format ?? 'postman']}, written to ${file}.`
    : `${what} written to ${file} as a Postman collection.`;
}

/**
 * The losses with only the places the notice shows, each saying how many there were: ten thousand names need not
 * be handed to the page to show six of them.
 */
export function shownPlaces(notCarried: readonly NotCarried[]): NotCarried[] {
  return notCarried.map(({ what, where, places }) => ({
    what,
    where: where.slice(0, SHOWN_PLACES),
    places: places ?? where.length,
  }));
}

/** One line per kind of loss; a long list of places is cut, saying how many more there are. */
export function noticeLines(notCarried: readonly NotCarried[]): { what: string; where: string }[] {
  return notCarried.map(({ what, where, places }) => {
    const shown = where.slice(0, SHOWN_PLACES).join(', ');
    const more = (places ?? where.length) - SHOWN_PLACES;
    return {
      what: what.charAt(0).toUpperCase() + what.slice(1),
      where: more > 0 ? `${shown} and ${more} more` : shown,
    };
  });
}
