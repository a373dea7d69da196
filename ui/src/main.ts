import './app.css';
import { mount } from 'svelte';
import { toast } from 'svelte-sonner';
import App from './App.svelte';
import { BRIDGE_MISSING, bridgeAvailable, errorText } from './lib/bridge/bridge';
import { network } from './lib/network/network.svelte';
import { startNotices } from './lib/notices/notices.svelte';
import { providers } from './lib/providers/providers.svelte';
import { responseBody } from './lib/run/body.svelte';
import { settings } from './lib/settings/settings.svelte';
import { mayCloseWindow } from './lib/workspace/actions.svelte';
import { theme } from './lib/theme/theme.svelte';
import { workspace } from './lib/workspace/workspace.svelte';

// Start-up order: theme, preferences, providers, then the folder given on the command line or the last one.
theme.init();
settings.init();

const app = mount(App, { target: document.getElementById('app')! });

// The window asks before it closes.
(window as unknown as { corvaneMayClose: () => boolean }).corvaneMayClose = mayCloseWindow;

if (bridgeAvailable()) {
  void startNotices().finally(async () => {
    // Descriptions load with the network settings, so those come first.
    await network.init();
    void providers.init();
    void workspace.openStartFolder((e) => toast.error(errorText(e)));
    // Once start-up has settled, so that the first send does not start the worker in its own task.
    responseBody.warm(2000);
  });
} else {
  // Opened outside the desktop program: everything still renders, nothing reaches the core.
  queueMicrotask(() => toast.error(BRIDGE_MISSING, { duration: Infinity }));
}

export default app;

if (import.meta.env.MODE !== 'production') {
  import('./dev/seed').then(({ seed }) => ((window as unknown as { __corvaneSeed: () => void }).__corvaneSeed = seed));
}
