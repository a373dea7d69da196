import { palette } from '../palette/palette.svelte';
import { runActivePipeline } from '../pipeline/pipeline.svelte';
import { providers } from '../providers/providers.svelte';
import { settings } from '../settings/settings.svelte';
import { closeTabConfirmed, saveActiveRequest } from '../workspace/actions.svelte';
import { tabs } from '../tabs/tabs.svelte';
import { layout } from '../layout/layout.svelte';
import { runCurrent } from '../run/run.svelte';
import { runState } from '../run/runState.svelte';
import { matchShortcut, onMac as mac } from '../core/keys';

function dialogOpen(): boolean {
  return (
    palette.open ||
    settings.open ||
    providers.dialogOpen ||
    document.querySelector('[role="dialog"][data-state="open"]') !== null
  );
}

function focusInEditor(): boolean {
  const el = document.activeElement;
  return el instanceof Element && el.closest('[data-request-editor]') !== null;
}

/**
 * Listens in the capture phase: widgets that bind keys of their own (the code editor's chords and folding)
 * must not swallow the window's shortcuts. The editor keeps the keys that are blocked inside it.
 */
export function handleWindowKey(e: KeyboardEvent): void {
  const s = matchShortcut(e, mac);
  if (!s) return;
  if (s.blockedByDialog && dialogOpen()) return;
  if (s.blockedInEditor && focusInEditor()) return;
  const a = s.action;
  switch (a.kind) {
    case 'togglePalette':
      palette.toggle();
      break;
    case 'zoomIn':
      settings.zoomIn();
      break;
    case 'zoomOut':
      settings.zoomOut();
      break;
    case 'zoomReset':
      settings.zoomReset();
      break;
    case 'closeTab':
      if (tabs.activeId !== null) closeTabConfirmed(tabs.activeId);
      break;
    case 'newRequest':
      tabs.newRequest();
      break;
    case 'cycle':
      tabs.cycle(a.delta);
      break;
    case 'activateTab': {
      const tab = tabs.tabs[a.position - 1];
      if (!tab) return; // let the key through
      tabs.activate(tab.id);
      break;
    }
    case 'save':
      void saveActiveRequest();
      break;
    case 'toggleSidebar':
      layout.toggleSidebar();
      break;
    case 'toggleResponsePanel':
      runState.togglePanel();
      break;
    case 'send':
      // A pipeline tab runs its pipeline, as its Run button does.
      if (!runActivePipeline()) void runCurrent();
      break;
  }
  e.preventDefault();
  e.stopPropagation();
}
