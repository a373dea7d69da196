import { service } from './bridge';

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** Change notices of the settings file: which file and key changed, and the new value. */
export const STORE_CHANGE_EVENT = 'store://change';

/** Sent to a window that watches a folder when a file directly in it was written, created, deleted or renamed. */
export const FOLDER_CHANGE_EVENT = 'folder://change';

/** Makes this window watch the files of a folder (null ends the watch); changes arrive as FOLDER_CHANGE_EVENT. */
export async function watchFolder(dir: string | null): Promise<void> {
  await service('folder.watch', { dir });
}

/**
 * Subscribes to an event of the window shell. The shell delivers events as a DOM event "corvane:event" on the
 * window; the returned function unsubscribes.
 */
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => Promise<void>> {
  const eventId = await service('event.listen', { event });
  const onEvent = (e: Event) => {
    const detail = (e as CustomEvent<ShellEvent<T>>).detail;
    if (detail && detail.event === event && detail.id === eventId) handler(detail);
  };
  window.addEventListener('corvane:event', onEvent);
  return async () => {
    window.removeEventListener('corvane:event', onEvent);
    await service('event.unlisten', { event, eventId });
  };
}
