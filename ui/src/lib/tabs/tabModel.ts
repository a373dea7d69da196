import type { Pipeline, Request } from '../core/types';
import type { Question } from '../ui/question.svelte';

export type Mode = 'editor' | 'docs' | 'form';

/** The entry of a collection file that a request tab stands for. */
export interface RequestSource {
  collectionPath: string;
  /** The entry's name when the tab read or last wrote it: what finds the entry in the file again. */
  name: string;
  /** Where the entry stood then; it only decides between entries of the same name. */
  index: number;
  /** The entry as the tab read or last wrote it, so that a change made from outside can be told. */
  seen: Request;
}

export type TabDoc =
  | { kind: 'provider'; providerId: string }
  // `draft`: the endpoint's request as edited in this tab; while it exists, refreshes of the provider leave it be.
  | { kind: 'endpoint'; providerId: string; endpointId: string; draft?: Request }
  // `saved`: the request as last read from or written to its file (see `savedForm`), so edits can be told apart.
  | { kind: 'request'; reqId: string; req: Request; source?: RequestSource; saved?: string }
  // A pipeline of a collection file, found by name as the core finds it (the first of that name); `pipeline` is
  // the tab's copy of its steps, as listed when it was opened.
  | { kind: 'pipeline'; collectionPath: string; name: string; pipeline: Pipeline };

export interface Tab {
  id: string;
  doc: TabDoc;
  title: string;
  mode: Mode;
  /** The request text as shown and typed in the editor; it lives as long as the tab. */
  text?: WorkingCopy;
}

export interface WorkingCopy {
  /** The document's text when the copy was last built from it. */
  base: string;
  text: string;
  /** The editor's cursor and scroll position, opaque to the tabs. */
  view?: unknown;
}

export interface TabState {
  tabs: Tab[];
  activeId: string | null;
}

export function tabId(doc: TabDoc): string {
  switch (doc.kind) {
    case 'provider':
      return `p:${doc.providerId}`;
    case 'endpoint':
      return `e:${doc.providerId}:${doc.endpointId}`;
    case 'request':
      return `r:${doc.reqId}`;
    case 'pipeline':
      return `l:${doc.collectionPath}#${doc.name}`;
  }
}

export function defaultMode(doc: TabDoc): Mode {
  return doc.kind === 'request' ? 'form' : 'docs';
}

/** The entry of that name nearest to the hint (the earlier one on a tie), or -1; the core saves by the same rule. */
export function locateRequest(requests: readonly Request[], name: string, hint: number): number {
  if (requests[hint]?.name === name) return hint;
  let best = -1;
  requests.forEach((r, i) => {
    if (r.name === name && (best < 0 || Math.abs(i - hint) < Math.abs(best - hint))) best = i;
  });
  return best;
}

/** The tab that stands for entry `index` of the file whose entries are `requests` now. */
export function requestTabFor(
  tabs: readonly Tab[],
  collectionPath: string,
  requests: readonly Request[],
  index: number,
): Tab | undefined {
  return tabs.find((t) => {
    const source = t.doc.kind === 'request' ? t.doc.source : undefined;
    return source?.collectionPath === collectionPath && locateRequest(requests, source.name, source.index) === index;
  });
}

/** Opens a document: an existing tab with the same id gets the new title and document but keeps its mode. */
export function openTab(state: TabState, doc: TabDoc, title: string): TabState {
  const id = tabId(doc);
  const at = state.tabs.findIndex((t) => t.id === id);
  const tabs = state.tabs.slice();
  if (at >= 0) tabs[at] = { ...tabs[at], title, doc: reopened(tabs[at].doc, doc) };
  else tabs.push({ id, doc, title, mode: defaultMode(doc) });
  return { tabs, activeId: id };
}

// Opening a document again must not throw away what was edited in its tab.
function reopened(old: TabDoc, doc: TabDoc): TabDoc {
  if (old.kind === 'endpoint' && doc.kind === 'endpoint' && old.draft !== undefined && doc.draft === undefined) {
    return { ...doc, draft: old.draft };
  }
  // An edited request keeps what it read (to tell an outside change at save time); only its position moves.
  if (old.kind === 'request' && doc.kind === 'request' && requestEdited(old)) {
    if (old.source && doc.source) old.source.index = doc.source.index;
    return old;
  }
  return doc;
}

/** A request's form for telling edits apart: empty maps and lists count as absent. */
export function savedForm(req: Request): string {
  return JSON.stringify(req, (_key, value: unknown) => {
    if (Array.isArray(value)) return value.length === 0 ? undefined : value;
    if (value !== null && typeof value === 'object' && Object.keys(value).length === 0) return undefined;
    return value;
  });
}

function requestEdited(doc: Extract<TabDoc, { kind: 'request' }>): boolean {
  if (!doc.source) return (doc.req.url ?? '').trim() !== '';
  return doc.saved !== undefined && savedForm(doc.req) !== doc.saved;
}

/** An endpoint tab whose request was edited and so no longer follows the provider's description. */
export function isEdited(tab: Tab): boolean {
  return tab.doc.kind === 'endpoint' && tab.doc.draft !== undefined;
}

/** The tabs that show a provider or one of its endpoints. */
export function providerTabIds(state: TabState, providerId: string): string[] {
  return state.tabs
    .filter((t) => (t.doc.kind === 'provider' || t.doc.kind === 'endpoint') && t.doc.providerId === providerId)
    .map((t) => t.id);
}

/** Removes a tab; a closed active tab hands over to its left neighbour, or to its successor when it was first. */
export function closeTab(state: TabState, id: string): TabState {
  const at = state.tabs.findIndex((t) => t.id === id);
  if (at < 0) return state;
  const tabs = state.tabs.filter((t) => t.id !== id);
  if (state.activeId !== id) return { tabs, activeId: state.activeId };
  const next = at > 0 ? tabs[at - 1] : tabs[0];
  return { tabs, activeId: next ? next.id : null };
}

/** The id that `delta` steps from the active tab lands on, wrapping at both ends. */
export function cycleTarget(state: TabState, delta: number): string | null {
  const n = state.tabs.length;
  if (n === 0) return state.activeId;
  const at = state.tabs.findIndex((t) => t.id === state.activeId);
  const from = at < 0 ? (delta > 0 ? -1 : 0) : at;
  return state.tabs[(((from + delta) % n) + n) % n].id;
}

/**
 * Closing would lose work: a request never saved with something typed into its URL, a saved request edited since,
 * an endpoint's edited request, or request text typed over in the editor.
 */
export function needsCloseConfirmation(tab: Tab): boolean {
  if (tab.text && tab.text.text !== tab.text.base) return true;
  if (tab.doc.kind === 'request') return requestEdited(tab.doc);
  return isEdited(tab);
}

export function closeQuestion(title: string): string {
  return `"${title}" isn't saved. Close without saving?`;
}

/** Asked when a save finds its entry changed in the file since the tab read it. */
export function changedQuestion(name: string, file: string): Question<'overwrite' | 'theirs' | 'cancel'> {
  return {
    name: 'save-conflict',
    title: `"${name}" changed on disk`,
    message:
      `"${name}" in ${file} was changed outside this tab since the tab read it. ` +
      "Overwrite it with this tab's version, keep the version on disk (this tab's edits are dropped), or cancel.",
    choices: [
      { value: 'overwrite', label: 'Overwrite' },
      { value: 'theirs', label: 'Keep theirs' },
      { value: 'cancel', label: 'Cancel', primary: true },
    ],
  };
}

/** Asked when a save no longer finds its entry in the file: deleted or renamed from outside. */
export function missingQuestion(name: string, file: string, index: number): Question<'append' | 'insert' | 'cancel'> {
  return {
    name: 'save-missing',
    title: `"${name}" is no longer in ${file}`,
    message: `It was deleted or renamed outside this tab. Where should this tab's request go?`,
    choices: [
      { value: 'insert', label: `Back at position ${index + 1}` },
      { value: 'append', label: 'At the end' },
      { value: 'cancel', label: 'Cancel', primary: true },
    ],
  };
}
