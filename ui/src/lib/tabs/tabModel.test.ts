import { describe, expect, it } from 'vitest';
import {
  closeQuestion,
  closeTab,
  cycleTarget,
  locateRequest,
  needsCloseConfirmation,
  openTab,
  requestTabFor,
  savedForm,
  tabId,
  type RequestSource,
  type Tab,
  type TabDoc,
  type TabState,
} from './tabModel';

const provider = (id: string): TabDoc => ({ kind: 'provider', providerId: id });
const endpoint = (p: string, e: string): TabDoc => ({ kind: 'endpoint', providerId: p, endpointId: e });

function stateOf(...ids: string[]): TabState {
  return {
    tabs: ids.map((id) => ({ id, doc: provider(id), title: id, mode: 'docs' as const })),
    activeId: ids[0] ?? null,
  };
}

describe('tab ids', () => {
  it('are made from the document', () => {
    expect(tabId(provider('abc'))).toBe('p:abc');
    expect(tabId(endpoint('abc', 'GET {{baseUrl}}/pets'))).toBe('e:abc:GET {{baseUrl}}/pets');
    expect(tabId({ kind: 'request', reqId: 'n1', req: { name: '', method: 'GET', url: '' } })).toBe('r:n1');
    // Pipelines of the same name in two collection files are two tabs.
    const pipeline = (collectionPath: string): TabDoc => ({
      kind: 'pipeline',
      collectionPath,
      name: 'flow',
      pipeline: { name: 'flow' },
    });
    expect(tabId(pipeline('/w/a.yaml'))).toBe('l:/w/a.yaml#flow');
    expect(tabId(pipeline('/w/b.yaml'))).not.toBe(tabId(pipeline('/w/a.yaml')));
  });
});

describe('openTab', () => {
  it('appends with the default mode and activates', () => {
    let s: TabState = { tabs: [], activeId: null };
    s = openTab(s, provider('a'), 'A');
    s = openTab(s, { kind: 'request', reqId: 'n1', req: { name: 'x', method: 'GET', url: '' } }, 'x');
    expect(s.tabs.map((t) => [t.id, t.mode])).toEqual([
      ['p:a', 'docs'],
      ['r:n1', 'form'],
    ]);
    expect(s.activeId).toBe('r:n1');
  });

  it('reuses a tab with the same id: new title and document, same mode and place', () => {
    let s: TabState = { tabs: [], activeId: null };
    s = openTab(s, endpoint('a', 'GET /x'), 'Old');
    s = openTab(s, provider('b'), 'B');
    s = { ...s, tabs: s.tabs.map((t) => (t.id === 'e:a:GET /x' ? { ...t, mode: 'editor' } : t)) };
    s = openTab(s, endpoint('a', 'GET /x'), 'New');
    expect(s.tabs.map((t) => [t.id, t.title, t.mode])).toEqual([
      ['e:a:GET /x', 'New', 'editor'],
      ['p:b', 'B', 'docs'],
    ]);
    expect(s.activeId).toBe('e:a:GET /x');
  });
});

describe('closeTab', () => {
  it.each([
    ['active first tab hands over to the new first', ['a', 'b', 'c'], 'a', 'a', ['b', 'c'], 'b'],
    ['active middle tab hands over to its left neighbour', ['a', 'b', 'c'], 'b', 'b', ['a', 'c'], 'a'],
    ['active last tab hands over to its left neighbour', ['a', 'b', 'c'], 'c', 'c', ['a', 'b'], 'b'],
    ['only tab leaves nothing active', ['a'], 'a', 'a', [], null],
    ['inactive tab keeps the active one', ['a', 'b', 'c'], 'c', 'a', ['b', 'c'], 'c'],
    ['unknown id changes nothing', ['a', 'b'], 'b', 'zz', ['a', 'b'], 'b'],
  ])('%s', (_n, ids, active, close, restIds, nextActive) => {
    const s = closeTab({ ...stateOf(...(ids as string[])), activeId: active as string }, close as string);
    expect(s.tabs.map((t) => t.id)).toEqual(restIds);
    expect(s.activeId).toBe(nextActive);
  });
});

describe('cycleTarget', () => {
  it.each([
    [['a', 'b', 'c'], 'a', 1, 'b'],
    [['a', 'b', 'c'], 'c', 1, 'a'],
    [['a', 'b', 'c'], 'a', -1, 'c'],
    [['a', 'b', 'c'], 'b', -1, 'a'],
    [['a'], 'a', 1, 'a'],
    [['a'], 'a', -1, 'a'],
    [['a', 'b', 'c'], null, 1, 'a'],
    [['a', 'b', 'c'], null, -1, 'c'],
  ])('%j from %j by %i lands on %j', (ids, active, delta, expected) => {
    expect(cycleTarget({ ...stateOf(...(ids as string[])), activeId: active as string | null }, delta as number)).toBe(
      expected,
    );
  });

  it('does nothing without tabs', () => {
    expect(cycleTarget({ tabs: [], activeId: null }, 1)).toBeNull();
  });
});

describe('close confirmation', () => {
  const saved = { name: 'List', method: 'GET', url: 'https://x' };
  const at: RequestSource = { collectionPath: '/w/a.yaml', name: 'List', index: 0, seen: saved };
  const reqTab = (url: string, source?: typeof at, baseline?: object): Tab => ({
    id: 'r:n1',
    title: 'New request',
    mode: 'form',
    doc: {
      kind: 'request',
      reqId: 'n1',
      req: { name: 'List', method: 'GET', url },
      source,
      saved: baseline && savedForm(baseline as never),
    },
  });
  const typedOver = (tab: Tab): Tab => ({ ...tab, text: { base: 'GET https://x', text: 'GET https://y' } });
  const endpointTab = (draft?: object): Tab => ({
    id: 'e:a:1',
    title: 'List pets',
    mode: 'form',
    doc: { ...endpoint('a', '1'), draft } as TabDoc,
  });

  it.each([
    ['empty URL', reqTab(''), false],
    ['blank URL', reqTab('  \t'), false],
    ['typed URL', reqTab('https://x'), true],
    ['saved request as read', reqTab('https://x', at, saved), false],
    ['saved request, empty headers added', reqTab('https://x', at, { ...saved, headers: {} }), false],
    ['saved request edited since', reqTab('https://x/v2', at, saved), true],
    ['saved request, editor typed over', typedOver(reqTab('https://x', at, saved)), true],
    ['endpoint as described', endpointTab(), false],
    ['endpoint edited', endpointTab({ name: '', method: 'GET', url: 'https://x' }), true],
    ['provider tab', { id: 'p:a', title: 'A', mode: 'docs', doc: provider('a') } as Tab, false],
  ])('%s → %s', (_n, tab, asks) => {
    expect(needsCloseConfirmation(tab)).toBe(asks);
  });

  it('keeps an edited request when its file is opened again', () => {
    const edited = reqTab('https://x/v2', at, saved);
    const again: TabDoc = { kind: 'request', reqId: 'n1', req: saved, source: at, saved: savedForm(saved) };
    const state = openTab({ tabs: [edited], activeId: null }, again, 'List');
    expect(state.tabs[0].doc).toBe(edited.doc);
    // Unedited, the tab shows the file's request.
    const clean = reqTab('https://x', at, saved);
    expect(openTab({ tabs: [clean], activeId: null }, again, 'List').tabs[0].doc).toBe(again);
  });

  it('quotes the title', () => {
    expect(closeQuestion('New request')).toBe('"New request" isn\'t saved. Close without saving?');
  });
});

describe('request identity', () => {
  const r = (name: string) => ({ name, method: 'GET' as const, url: `/${name}` });
  const names = (...n: string[]) => n.map(r);

  // The tab read "B" at index 1 of [A, B, C]; the file may have changed since.
  it.each([
    ['unchanged', names('A', 'B', 'C'), 1],
    ['a request inserted before it', names('Z', 'A', 'B', 'C'), 2],
    ['an earlier request deleted', names('B', 'C'), 0],
    ['deleted', names('A', 'C'), -1],
    ['renamed', names('A', 'B2', 'C'), -1],
    ['two of its name: the nearer one', names('B', 'A', 'Z', 'B'), 0],
    ['two of its name at equal distance: the earlier one', names('B', 'A', 'B'), 0],
    ['empty file', [], -1],
  ])('finds its entry: %s', (_n, requests, found) => {
    expect(locateRequest(requests, 'B', 1)).toBe(found);
  });

  it('finds the tab of an entry by its name in the file as it is now, in that file only', () => {
    const tab = (id: string, collectionPath: string, name: string, index: number): Tab => ({
      id,
      title: name,
      mode: 'form',
      doc: { kind: 'request', reqId: id, req: r(name), source: { collectionPath, name, index, seen: r(name) } },
    });
    const open = [tab('a', '/w/pets.yaml', 'Create pet', 1), tab('b', '/w/other.yaml', 'List pets', 0)];
    const now = names('Inserted', 'List pets', 'Create pet');
    expect(requestTabFor(open, '/w/pets.yaml', now, 2)?.id).toBe('a');
    expect(requestTabFor(open, '/w/pets.yaml', now, 1)).toBeUndefined();
    expect(requestTabFor(open, '/w/other.yaml', now, 1)?.id).toBe('b');
    expect(requestTabFor(open, '/w/other.yaml', now, 2)).toBeUndefined();
  });
});
