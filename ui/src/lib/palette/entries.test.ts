import { describe, expect, it } from 'vitest';
import { groupCommands, rootEntries, STAY_OPEN, type RootActions, type RootState } from './entries';

const base: RootState = {
  dark: true,
  dirty: false,
  folderOpen: false,
  collectionOpen: false,
  tabActive: false,
  environments: [],
  canSend: false,
  responseShown: false,
};

/** Actions that write down what they were asked to do. */
function recorder() {
  const calls: string[] = [];
  const note =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args].join(' '));
    };
  const actions: RootActions = {
    showThemes: () => (calls.push('showThemes'), STAY_OPEN),
    setTheme: note('setTheme'),
    openSettings: note('openSettings'),
    zoomIn: note('zoomIn'),
    zoomOut: note('zoomOut'),
    zoomReset: note('zoomReset'),
    addProvider: note('addProvider'),
    newRequest: note('newRequest'),
    importCurl: note('importCurl'),
    openFolder: async () => void calls.push('openFolder'),
    showHistory: () => (calls.push('showHistory'), STAY_OPEN),
    showCookies: note('showCookies'),
    showAbout: note('showAbout'),
    save: async () => void calls.push('save'),
    refresh: async () => void calls.push('refresh'),
    importCollection: async () => void calls.push('importCollection'),
    exportCollection: async () => void calls.push('exportCollection'),
    setMode: note('setMode'),
    closeTab: note('closeTab'),
    setEnvironment: note('setEnvironment'),
    sendAndSave: async () => void calls.push('sendAndSave'),
    saveResponse: async () => void calls.push('saveResponse'),
  };
  return { calls, actions };
}

const ids = (s: RootState) => rootEntries(s, recorder().actions).map((c) => c.id);

const ALWAYS = [
  'theme.pick',
  'theme.toggle',
  'settings.open',
  'settings.json',
  'zoom.in',
  'zoom.out',
  'zoom.reset',
  'provider.add',
  'request.new',
  'request.importCurl',
  'workspace.open',
  'history.show',
  'cookies.show',
  'about.show',
];
const VIEW = ['view.editor', 'view.docs', 'view.form', 'tab.close'];

describe('root entries', () => {
  it.each([
    ['nothing open', base, ALWAYS],
    ['a folder open', { ...base, folderOpen: true }, [...ALWAYS, 'workspace.refresh', 'workspace.import']],
    [
      'a collection open',
      { ...base, folderOpen: true, collectionOpen: true },
      [...ALWAYS, 'workspace.refresh', 'workspace.import', 'workspace.export'],
    ],
    [
      'unsaved changes in a folder',
      { ...base, folderOpen: true, dirty: true },
      [...ALWAYS, 'workspace.save', 'workspace.refresh', 'workspace.import'],
    ],
    ['a tab active', { ...base, tabActive: true }, [...ALWAYS, ...VIEW]],
    [
      'a request to send and a response on show',
      { ...base, canSend: true, responseShown: true },
      [...ALWAYS.slice(0, 10), 'request.sendAndSave', 'response.save', ...ALWAYS.slice(10)],
    ],
    [
      'two environments',
      { ...base, folderOpen: true, tabActive: true, environments: ['staging', 'local'] },
      [...ALWAYS, 'workspace.refresh', 'workspace.import', ...VIEW, 'env.staging', 'env.local'],
    ],
    ['a repeated environment name', { ...base, environments: ['local', 'local'] }, [...ALWAYS, 'env.local']],
  ])('with %s', (_name, state, expected) => {
    expect(ids(state)).toEqual(expected);
  });

  it('offers the opposite Default theme by the darkness of the current one', () => {
    for (const [dark, label, id] of [
      [true, 'Switch to Light Theme', 'light'],
      [false, 'Switch to Dark Theme', 'dark'],
    ] as const) {
      const { calls, actions } = recorder();
      const toggle = rootEntries({ ...base, dark }, actions).find((c) => c.id === 'theme.toggle')!;
      expect(toggle.label).toBe(label);
      toggle.run();
      expect(calls).toEqual([`setTheme ${id}`]);
    }
  });

  it('runs each entry through its own action; only page switches keep the palette open', async () => {
    const { calls, actions } = recorder();
    const all = rootEntries(
      {
        dark: true,
        dirty: true,
        folderOpen: true,
        collectionOpen: true,
        tabActive: true,
        environments: ['local'],
        canSend: true,
        responseShown: true,
      },
      actions,
    );
    const outcomes: Record<string, unknown> = {};
    for (const c of all) outcomes[c.id] = await c.run();
    expect(calls).toEqual([
      'showThemes',
      'setTheme light',
      'openSettings settings',
      'openSettings json',
      'zoomIn',
      'zoomOut',
      'zoomReset',
      'addProvider',
      'newRequest',
      'importCurl',
      'sendAndSave',
      'saveResponse',
      'openFolder',
      'showHistory',
      'showCookies',
      'showAbout',
      'save',
      'refresh',
      'importCollection',
      'exportCollection',
      'setMode editor',
      'setMode docs',
      'setMode form',
      'closeTab',
      'setEnvironment local',
    ]);
    expect(Object.keys(outcomes).filter((id) => outcomes[id] === STAY_OPEN)).toEqual(['theme.pick', 'history.show']);
    expect(all.find((c) => c.id === 'env.local')!.label).toBe('Environment: local');
  });

  it('lists groups in their fixed order and leaves out empty ones', () => {
    const groups = (s: RootState) => groupCommands(rootEntries(s, recorder().actions)).map((g) => g.group);
    expect(groups(base)).toEqual(['Preferences', 'Workspace', 'Help']);
    expect(groups({ ...base, tabActive: true, environments: ['a'] })).toEqual([
      'Preferences',
      'Workspace',
      'View',
      'Environment',
      'Help',
    ]);
    expect(groups({ ...base, environments: ['a'] })).toEqual(['Preferences', 'Workspace', 'Environment', 'Help']);
  });
});
