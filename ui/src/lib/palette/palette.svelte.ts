import { about } from '../about/about.svelte';
import { errorText } from '../bridge/bridge';
import { cookies } from '../cookies/cookies.svelte';
import { curlImport } from '../curlImport/curlImport.svelte';
import { recentRuns, searchRuns, type HistoryRun } from '../history/history';
import { searchesFullText } from '../history/search';
import { transfer } from '../import/transfer.svelte';
import { providers } from '../providers/providers.svelte';
import { canSaveResponse, currentRequest, saveResponse, sendAndSave } from '../run/run.svelte';
import { runState } from '../run/runState.svelte';
import { settings } from '../settings/settings.svelte';
import { closeTabConfirmed, chooseWorkspaceFolder } from '../workspace/actions.svelte';
import { tabs } from '../tabs/tabs.svelte';
import { theme } from '../theme/theme.svelte';
import type { ThemeDef } from '../theme/themes';
import { workspace } from '../workspace/workspace.svelte';
import { rootEntries, STAY_OPEN, type PaletteCommand, type RootActions, type RootState } from './entries';

export type PalettePage = 'root' | 'theme' | 'history';

const actions: RootActions = {
  showThemes: () => palette.showPage('theme'),
  setTheme: (id) => theme.set(id),
  openSettings: (tab) => settings.openSettings(tab),
  zoomIn: () => settings.zoomIn(),
  zoomOut: () => settings.zoomOut(),
  zoomReset: () => settings.zoomReset(),
  addProvider: () => providers.openAddDialog(),
  newRequest: () => tabs.newRequest(),
  importCurl: () => curlImport.openDialog(),
  openFolder: () => chooseWorkspaceFolder(),
  showHistory: () => palette.showHistory(),
  showCookies: () => void cookies.show(workspace.dir ?? ''),
  showAbout: () => void about.show(),
  save: () => workspace.save(),
  refresh: () => workspace.refresh(),
  importCollection: () => transfer.importFile(),
  exportCollection: () => transfer.exportCollection(),
  setMode: (mode) => tabs.setMode(mode),
  closeTab: () => {
    if (tabs.activeId !== null) closeTabConfirmed(tabs.activeId);
  },
  setEnvironment: (name) => workspace.setEnvironment(name),
  sendAndSave: () => sendAndSave(),
  saveResponse: () => saveResponse(),
};

class Palette {
  open = $state(false);
  page = $state<PalettePage>('root');
  #search = $state('');
  /** The history page's runs, loaded each time the page is shown; null until they have come. */
  #runs = $state<HistoryRun[] | null>(null);
  /** Runs of the whole history matching a longer search text; null until they have come. */
  found = $state<HistoryRun[] | null>(null);
  /** The search text that `found` answers. */
  foundFor = $state<string | null>(null);
  /** The last failed action's message; the palette stays open to show it. */
  error = $state<string | null>(null);
  /** The run last loaded into the scratch request. */
  pickedRun = $state<HistoryRun | null>(null);
  // Identifies the newest history load, so that a slow older one cannot overwrite it.
  private loads = 0;
  // The same for full-text searches: only the answer to the newest text is shown.
  private searches = 0;

  get runs(): HistoryRun[] {
    return this.#runs ?? [];
  }

  get search(): string {
    return this.#search;
  }

  set search(text: string) {
    this.#search = text;
    if (this.page === 'history') this.searchHistory(text);
  }

  /** Whether the history page lists full-text results (the list widget must not filter them again). */
  get showsFound(): boolean {
    return this.page === 'history' && this.found !== null && searchesFullText(this.#search);
  }

  /** The history page's list: full-text results for a longer search text, else the recent runs. */
  get shownRuns(): HistoryRun[] {
    return this.showsFound ? (this.found ?? []) : this.runs;
  }

  get rootState(): RootState {
    return {
      dark: theme.current.dark,
      dirty: workspace.collection !== null && workspace.dirty,
      folderOpen: workspace.dir !== null,
      collectionOpen: workspace.collection !== null,
      tabActive: tabs.active !== undefined,
      environments: (workspace.collection?.environments ?? []).map((e) => e.name),
      // Without a tab no request is on show, whatever the scratch request holds.
      canSend: tabs.active !== undefined && !runState.loading && (currentRequest()?.url.trim() ?? '') !== '',
      responseShown: canSaveResponse(),
    };
  }

  get commands(): PaletteCommand[] {
    return rootEntries(this.rootState, actions);
  }

  show(): void {
    this.showPage('root');
    this.open = true;
  }

  toggle(): void {
    if (this.open) this.close();
    else this.show();
  }

  close(): void {
    this.open = false;
  }

  showPage(page: PalettePage): typeof STAY_OPEN {
    this.page = page;
    this.search = '';
    this.error = null;
    return STAY_OPEN;
  }

  showHistory(): typeof STAY_OPEN {
    this.showPage('history');
    this.#runs = null;
    const load = ++this.loads;
    // A database that cannot be read says so: an empty list would pass for an empty history.
    recentRuns().then(
      (runs) => {
        if (load === this.loads) this.#runs = runs;
      },
      (e: unknown) => {
        if (load !== this.loads) return;
        this.#runs = [];
        this.error = errorText(e);
      },
    );
    return STAY_OPEN;
  }

  private searchHistory(text: string): void {
    const search = ++this.searches;
    if (!searchesFullText(text)) {
      this.found = this.foundFor = null;
      return;
    }
    searchRuns(text).then(
      (runs) => {
        if (search !== this.searches) return;
        this.found = runs;
        this.foundFor = text;
      },
      (e: unknown) => {
        if (search !== this.searches) return;
        this.found = [];
        this.foundFor = text;
        this.error = errorText(e);
      },
    );
  }

  /** What the list says when it shows nothing; null while there is nothing to say yet (or an error says it). */
  get emptyText(): string | null {
    if (this.page !== 'history') return 'No matching commands.';
    if (this.error !== null) return null;
    if (this.#search.trim() !== '') return 'No matching runs.';
    return this.#runs === null ? null : 'No runs yet.';
  }

  /** Runs a root command; the palette closes when it is done, and stays open with the error when it fails. */
  async run(command: PaletteCommand): Promise<void> {
    this.error = null;
    try {
      if ((await command.run()) !== STAY_OPEN) this.close();
    } catch (e) {
      this.error = errorText(e);
    }
  }

  pickTheme(t: ThemeDef): void {
    theme.set(t);
    this.close();
  }

  /** Loads a run's method and URL into the scratch request, one shortcut away from being sent again. */
  pickRun(run: HistoryRun): void {
    workspace.clearSelection();
    runState.scratch.method = run.method;
    runState.scratch.url = run.url;
    tabs.setMode('docs');
    this.pickedRun = run;
    this.close();
  }
}

export const palette = new Palette();
