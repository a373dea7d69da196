import { bridgeAvailable, service } from './bridge';

/** Hands a pointer press in the header to the window manager so the window moves with it. */
export function startDragging(): void {
  if (!bridgeAvailable()) return;
  service('window.start_dragging', {}).catch(() => {});
}
