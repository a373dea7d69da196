import { tabs } from '../tabs/tabs.svelte';

/** "clean": the copy is its document's text; "edited": typed over; "behind": typed over and the document changed. */
export type CopyState = 'clean' | 'edited' | 'behind';

// Each tab keeps its typed request text for as long as it is open: switching tabs or modes must not drop unsent
// work. A copy follows its document only while nothing was typed into it. The copy lives on the tab, so closing
// the tab ends it and opening the same document again starts from the document.
class EditorText {
  private tab(id: string) {
    return tabs.tabs.find((t) => t.id === id);
  }

  /** The text to show for tab `id` whose document reads `doc` now. */
  show(id: string, doc: string): string {
    const tab = this.tab(id);
    if (!tab) return doc;
    const copy = tab.text;
    if (copy && (copy.base === doc || copy.text !== copy.base)) return copy.text;
    tab.text = { base: doc, text: doc, view: copy?.view };
    return doc;
  }

  edit(id: string, text: string): void {
    const copy = this.tab(id)?.text;
    if (copy) copy.text = text;
  }

  /** Drops what was typed: the copy is the document's text again. */
  reset(id: string, doc: string): string {
    const tab = this.tab(id);
    if (tab) tab.text = { base: doc, text: doc, view: tab.text?.view };
    return doc;
  }

  state(id: string, doc: string): CopyState {
    const copy = this.tab(id)?.text;
    if (!copy || copy.text === copy.base) return 'clean';
    return copy.base === doc ? 'edited' : 'behind';
  }

  saveView(id: string, view: unknown): void {
    const copy = this.tab(id)?.text;
    if (copy) copy.view = view;
  }

  view(id: string): unknown {
    return this.tab(id)?.text?.view;
  }
}

export const editorText = new EditorText();
