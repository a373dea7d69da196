import { toast } from 'svelte-sonner';
import { errorText } from '../bridge/bridge';
import { pickWorkspaceFolder } from '../bridge/dialog';
import { fileName } from './placement';
import { workspace } from './workspace.svelte';
import type { SavePlacement } from '../core/commands';
import { deepCopy, type Request } from '../core/types';
import { questions } from '../ui/question.svelte';
import {
  changedQuestion,
  closeQuestion,
  missingQuestion,
  needsCloseConfirmation,
  savedForm,
  type Tab,
} from '../tabs/tabModel';
import { tabs } from '../tabs/tabs.svelte';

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

/** Saves the active request tab into the file it came from, asking when its entry there changed or is gone. */
export async function saveActiveRequest(): Promise<void> {
  const tab = tabs.active;
  if (!tab || tab.doc.kind !== 'request') return;
  const doc = tab.doc;
  try {
    if (workspace.dir === null && !(await chooseWorkspaceFolder())) return;
    const req = $state.snapshot(doc.req);
    let placement: SavePlacement = 'merge';
    for (;;) {
      const source = doc.source ? $state.snapshot(doc.source) : undefined;
      const result = await workspace.saveRequest(req, source, placement);
      const file = fileName(result.collectionPath);
      if (result.status === 'saved') {
        doc.source = {
          collectionPath: result.collectionPath,
          name: req.name,
          index: result.index,
          seen: deepCopy(req),
        };
        doc.saved = savedForm(req);
        if (req.name) tab.title = req.name;
        toast.success('Request saved');
        return;
      }
      const name = source?.name ?? req.name;
      if (result.status === 'changed') {
        const answer = await questions.ask(changedQuestion(name, file));
        if (answer === 'overwrite') {
          placement = 'overwrite';
          continue;
        }
        if (answer === 'theirs') keepTheirs(tab, result.collectionPath, result.index, result.theirs);
        return;
      }
      const answer = await questions.ask(missingQuestion(name, file, source?.index ?? 0));
      if (answer !== 'append' && answer !== 'insert') return;
      placement = answer;
    }
  } catch (e) {
    toast.error(`Save failed: ${errorText(e)}`);
  }
}

// The tab drops its edits and shows the entry as the file holds it now.
function keepTheirs(tab: Tab, collectionPath: string, index: number, theirs: Request): void {
  if (tab.doc.kind !== 'request') return;
  tab.doc.req = deepCopy(theirs);
  tab.doc.source = { collectionPath, name: theirs.name, index, seen: deepCopy(theirs) };
  tab.doc.saved = savedForm(theirs);
  tab.text = undefined;
  tab.title = theirs.name || 'Request';
}
