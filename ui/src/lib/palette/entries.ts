// The palette's root page as data: which commands exist in which state, and how they are grouped.

import type { Mode } from '../tabs/tabModel';

export type PaletteGroup = 'Preferences' | 'Workspace' | 'View' | 'Environment' | 'Help';
export const GROUP_ORDER: readonly PaletteGroup[] = ['Preferences', 'Workspace', 'View', 'Environment', 'Help'];

/** Returned by an action that switches the palette's page: the palette stays open. */
export const STAY_OPEN = 'stay-open';
export type ActionOutcome = typeof STAY_OPEN | void;

/** Icon names; the view maps them to glyphs. */
export type PaletteIcon =
  | 'theme'
  | 'sun'
  | 'moon'
  | 'settings'
  | 'json'
  | 'zoom-in'
  | 'zoom-out'
  | 'zoom-reset'
  | 'link'
  | 'new'
  | 'import'
  | 'folder'
  | 'cookie'
  | 'history'
  | 'save'
  | 'refresh'
  | 'editor'
  | 'docs'
  | 'form'
  | 'close'
  | 'environment'
  | 'import-file'
  | 'export'
  | 'send-save'
  | 'download'
  | 'about';

export interface PaletteCommand {
  id: string;
  label: string;
  group: PaletteGroup;
  icon: PaletteIcon;
  run: () => ActionOutcome | Promise<ActionOutcome>;
}

/** What the root entries depend on. */
export interface RootState {
  /** The current theme is a dark one. */
  dark: boolean;
  /** The open collection has unwritten changes. */
  dirty: boolean;
  folderOpen: boolean;
  collectionOpen: boolean;
  tabActive: boolean;
  /** Environment names of the open collection, in document order. */
  environments: readonly string[];
  /** A request with a URL is at hand and nothing is being sent. */
  canSend: boolean;
  /** A response with its body is on show. */
  responseShown: boolean;
}

/** What the root entries do; each is one operation of a store. */
export interface RootActions {
  showThemes(): ActionOutcome;
  setTheme(id: 'light' | 'dark'): void;
  openSettings(tab: 'settings' | 'json'): void;
  zoomIn(): void;
  zoomOut(): void;
  zoomReset(): void;
  addProvider(): void;
  newRequest(): void;
  importCurl(): void;
  openFolder(): Promise<unknown>;
  showHistory(): ActionOutcome;
  showCookies(): void;
  showAbout(): void;
  save(): Promise<void>;
  refresh(): Promise<void>;
  importCollection(): Promise<void>;
  exportCollection(): Promise<void>;
  setMode(mode: Mode): void;
  closeTab(): void;
  setEnvironment(name: string): void;
  sendAndSave(): Promise<void>;
  saveResponse(): Promise<void>;
}

interface Entry {
  id: string;
  label: string | ((s: RootState) => string);
  group: PaletteGroup;
  icon: PaletteIcon | ((s: RootState) => PaletteIcon);
  when?: (s: RootState) => boolean;
  run: (a: RootActions, s: RootState) => ActionOutcome | Promise<ActionOutcome>;
}

const tabActive = (s: RootState) => s.tabActive;

// One row per command, in the order the root page lists them.
const ROOT_TABLE: readonly Entry[] = [
  { id: 'theme.pick', label: 'Change Color Theme…', group: 'Preferences', icon: 'theme', run: (a) => a.showThemes() },
  {
    id: 'theme.toggle',
    label: (s) => (s.dark ? 'Switch to Light Theme' : 'Switch to Dark Theme'),
    group: 'Preferences',
    icon: (s) => (s.dark ? 'sun' : 'moon'),
    run: (a, s) => a.setTheme(s.dark ? 'light' : 'dark'),
  },
  {
    id: 'settings.open',
    label: 'Open Settings',
    group: 'Preferences',
    icon: 'settings',
    run: (a) => a.openSettings('settings'),
  },
  {
    id: 'settings.json',
    label: 'Open Settings (JSON)',
    group: 'Preferences',
    icon: 'json',
    run: (a) => a.openSettings('json'),
  },
  { id: 'zoom.in', label: 'Zoom In', group: 'Preferences', icon: 'zoom-in', run: (a) => a.zoomIn() },
  { id: 'zoom.out', label: 'Zoom Out', group: 'Preferences', icon: 'zoom-out', run: (a) => a.zoomOut() },
  { id: 'zoom.reset', label: 'Reset Zoom', group: 'Preferences', icon: 'zoom-reset', run: (a) => a.zoomReset() },
  { id: 'provider.add', label: 'Add OpenAPI URL…', group: 'Workspace', icon: 'link', run: (a) => a.addProvider() },
  { id: 'request.new', label: 'New Request', group: 'Workspace', icon: 'new', run: (a) => a.newRequest() },
  { id: 'request.importCurl', label: 'Import cURL…', group: 'Workspace', icon: 'import', run: (a) => a.importCurl() },
  {
    id: 'request.sendAndSave',
    label: 'Send and Save to File',
    group: 'Workspace',
    icon: 'send-save',
    when: (s) => s.canSend,
    run: (a) => a.sendAndSave(),
  },
  {
    id: 'response.save',
    label: 'Save response to file…',
    group: 'Workspace',
    icon: 'download',
    when: (s) => s.responseShown,
    run: (a) => a.saveResponse(),
  },
  {
    id: 'workspace.open',
    label: 'Open Folder…',
    group: 'Workspace',
    icon: 'folder',
    run: async (a) => void (await a.openFolder()),
  },
  { id: 'history.show', label: 'Show History', group: 'Workspace', icon: 'history', run: (a) => a.showHistory() },
  { id: 'cookies.show', label: 'Cookies', group: 'Workspace', icon: 'cookie', run: (a) => a.showCookies() },
  { id: 'about.show', label: 'About Corvane', group: 'Help', icon: 'about', run: (a) => a.showAbout() },
  {
    id: 'workspace.save',
    label: 'Save Collection',
    group: 'Workspace',
    icon: 'save',
    when: (s) => s.dirty,
    run: (a) => a.save(),
  },
  {
    id: 'workspace.refresh',
    label: 'Refresh Collections',
    group: 'Workspace',
    icon: 'refresh',
    when: (s) => s.folderOpen,
    run: (a) => a.refresh(),
  },
  {
    id: 'workspace.import',
    label: 'Import Collection…',
    group: 'Workspace',
    icon: 'import-file',
    when: (s) => s.folderOpen,
    run: (a) => a.importCollection(),
  },
  {
    id: 'workspace.export',
    label: 'Export Collection as Postman…',
    group: 'Workspace',
    icon: 'export',
    when: (s) => s.collectionOpen,
    run: (a) => a.exportCollection(),
  },
  {
    id: 'view.editor',
    label: 'View: Editor',
    group: 'View',
    icon: 'editor',
    when: tabActive,
    run: (a) => a.setMode('editor'),
  },
  { id: 'view.docs', label: 'View: Docs', group: 'View', icon: 'docs', when: tabActive, run: (a) => a.setMode('docs') },
  { id: 'view.form', label: 'View: Form', group: 'View', icon: 'form', when: tabActive, run: (a) => a.setMode('form') },
  { id: 'tab.close', label: 'Close Tab', group: 'View', icon: 'close', when: tabActive, run: (a) => a.closeTab() },
];

/** The root page's commands for a state, in table order, environments last. */
export function rootEntries(s: RootState, a: RootActions): PaletteCommand[] {
  const fixed = ROOT_TABLE.filter((e) => !e.when || e.when(s)).map((e): PaletteCommand => ({
    id: e.id,
    label: typeof e.label === 'function' ? e.label(s) : e.label,
    group: e.group,
    icon: typeof e.icon === 'function' ? e.icon(s) : e.icon,
    run: () => e.run(a, s),
  }));
  // A repeated name would be a second entry that picks the same (first) environment under the same id.
  const names = [...new Set(s.environments)];
  const environments = names.map((name): PaletteCommand => ({
    id: `env.${name}`,
    label: `Environment: ${name}`,
    group: 'Environment',
    icon: 'environment',
    run: () => a.setEnvironment(name),
  }));
  return [...fixed, ...environments];
}

export interface CommandGroup {
  group: PaletteGroup;
  commands: PaletteCommand[];
}

/** Commands under their group headings, groups in their fixed order; a group without commands is left out. */
export function groupCommands(commands: readonly PaletteCommand[]): CommandGroup[] {
  return GROUP_ORDER.map((group) => ({ group, commands: commands.filter((c) => c.group === group) })).filter(
    (g) => g.commands.length > 0,
  );
}
