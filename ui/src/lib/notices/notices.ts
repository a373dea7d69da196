// Notices about faults the program recovered from by itself: what happened and where things went.

/** Sent by the core when loading moved an unreadable database aside and started a fresh one. */
export const DATABASE_RECOVERED_EVENT = 'sql://recovered';

export interface DatabaseRecovered {
  db: string;
  path: string;
  movedTo: string;
  reason: string;
}

export function databaseRecoveredText(r: DatabaseRecovered): string {
  return (
    `The local database could not be read (${r.reason}). It was kept as ${r.movedTo} and a new one was ` +
    'started: the run history and the cached API descriptions begin empty.'
  );
}

export function settingsUnreadableText(error: string): string {
  return `${error}. Defaults are used for now; the file was left as it is.`;
}

/** The query parameter with which the window reloads a page whose web process stopped. */
export const RELOADED_PARAM = 'reloaded';

/** The notice for a page the window reloaded, from the value of its "reloaded" parameter. */
export function reloadedText(reason: string | null): string | undefined {
  if (reason === null) return undefined;
  if (reason === 'memory') return 'The page ran out of memory and was reloaded. Unsaved edits were lost.';
  return 'The page stopped unexpectedly and was reloaded. Unsaved edits were lost.';
}
