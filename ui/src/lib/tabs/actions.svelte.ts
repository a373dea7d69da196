import { toast } from 'svelte-sonner';
import { errorText } from '../bridge/bridge';
import { pickWorkspaceFolder } from '../bridge/dialog';
import { workspace } from '../workspace/workspace.svelte';
import { closeQuestion, needsCloseConfirmation, savedForm } from './tabModel';
import { tabs } from './tabs.svelte';

/** Closes a tab, asking first when it holds a typed-in request that was never saved. */
/** Whether the window may close now: with unsaved work in any tab, the user decides. */
export function mayCloseWindow(): boolean {
  const unsaved = tabs.tabs.filter(needsCloseConfirmation).length;
  if (unsaved === 0) return true;
  const which = unsaved === 1 ? 'One tab holds' : `${unsaved} tabs hold`;
  return window.confirm(`${which} work that isn't saved. Quit without saving?`);
}

export function closeTabConfirmed(id: string): void {
  const tab = tabs.tabs.find((t) => t.id === id);
  if (!tab) return;
  if (needsCloseConfirmation(tab) && !window.confirm(closeQuestion(tab.title))) return;
  tabs.close(id);
}

/** Picks a folder and opens it; nothing happens when the dialog is cancelled. */
export async function chooseWorkspaceFolder(): Promise<boolean> {
  const dir = await pickWorkspaceFolder();
  if (dir === undefined) return false;
  await workspace.openWorkspace(dir);
  return true;
}

/** Same, for buttons: failures become an error notice instead of escaping. */
export function openFolderFromUi(): void {
  chooseWorkspaceFolder().catch((e) => toast.error(errorText(e)));
}

export async function saveActiveRequest(): Promise<void> {
  const tab = tabs.active;
  if (!tab || tab.doc.kind !== 'request') return;
  const doc = tab.doc;
  try {
    if (workspace.dir === null && !(await chooseWorkspaceFolder())) return;
    const req = $state.snapshot(doc.req);
    const place = await workspace.saveRequest(req, doc.source ? { ...doc.source } : undefined);
    doc.source = place;
    doc.saved = savedForm(req);
    if (req.name) tab.title = req.name;
    toast.success('Request saved');
  } catch (e) {
    toast.error(`Save failed: ${errorText(e)}`);
  }
}
