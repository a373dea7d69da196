import { toast } from 'svelte-sonner';
import { errorText } from '../bridge/bridge';
import { listen } from '../bridge/events';
import { onSettingsFileFailure } from '../bridge/store';
import {
  DATABASE_RECOVERED_EVENT,
  type DatabaseRecovered,
  databaseRecoveredText,
  RELOADED_PARAM,
  reloadedText,
  settingsUnreadableText,
} from './notices';

// Recovery notices stay until the user closes them: they name files the user may want back.
const STAY = { duration: Infinity };

/**
 * Starts listening for the core's recovery events and shows why the page was reloaded, if it was.
 * Awaited before anything loads the database, so that a recovery during that load is seen.
 */
export async function startNotices(): Promise<void> {
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- read once, never observed
  const url = new URL(location.href);
  const reloaded = reloadedText(url.searchParams.get(RELOADED_PARAM));
  if (reloaded) {
    url.searchParams.delete(RELOADED_PARAM);
    history.replaceState(history.state, '', url.pathname + url.search + url.hash);
    queueMicrotask(() => toast.warning(reloaded, STAY));
  }
  let settingsReported = false;
  onSettingsFileFailure((e) => {
    if (settingsReported) return;
    settingsReported = true;
    toast.warning(settingsUnreadableText(errorText(e)), STAY);
  });
  try {
    await listen<DatabaseRecovered>(DATABASE_RECOVERED_EVENT, (e) =>
      toast.warning(databaseRecoveredText(e.payload), STAY),
    );
  } catch {
    // Without events the program still works; only this notice is missed.
  }
}
