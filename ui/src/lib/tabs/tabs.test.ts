import { describe, expect, it, vi } from 'vitest';
import { tabs } from './tabs.svelte';

describe('tab store', () => {
  it('numbers new requests from 1, opens collection requests once, and keeps modes per tab', () => {
    expect(tabs.mode).toBe('docs');
    tabs.newRequest();
    tabs.newRequest();
    expect(tabs.tabs.map((t) => t.id)).toEqual(['r:n1', 'r:n2']);
    expect(tabs.active?.title).toBe('New request');
    expect(tabs.mode).toBe('form');
    const doc = tabs.active!.doc;
    expect(doc.kind === 'request' && doc.req).toEqual({ name: 'New request', method: 'GET', url: '', headers: {} });

    tabs.openCollectionRequest('/w/a.yaml', 3, { name: '', method: 'POST', url: '/x' });
    expect(tabs.activeId).toBe('r:c:/w/a.yaml#3');
    expect(tabs.active?.title).toBe('Request');
    tabs.setMode('editor');
    tabs.openCollectionRequest('/w/a.yaml', 3, { name: 'Renamed', method: 'POST', url: '/x' });
    expect(tabs.tabs).toHaveLength(3);
    expect(tabs.active?.title).toBe('Renamed');
    expect(tabs.mode).toBe('editor');

    tabs.activate('nope');
    expect(tabs.activeId).toBe('r:c:/w/a.yaml#3');
    tabs.cycle(1);
    expect(tabs.activeId).toBe('r:n1');
    tabs.cycle(-1);
    expect(tabs.activeId).toBe('r:c:/w/a.yaml#3');

    tabs.close('r:c:/w/a.yaml#3');
    expect(tabs.activeId).toBe('r:n2');
    tabs.close('r:n1');
    tabs.close('r:n2');
    expect(tabs.active).toBeUndefined();
    expect(tabs.mode).toBe('docs');
    tabs.setMode('form');
    tabs.cycle(1);
    expect(tabs.activeId).toBeNull();

    tabs.newRequest();
    expect(tabs.activeId).toBe('r:n3');
  });
});

describe('closing the window', () => {
  it('asks only with unsaved work, counting the tabs that hold it', async () => {
    const { mayCloseWindow } = await import('./actions.svelte');
    const asked: string[] = [];
    vi.stubGlobal('window', { confirm: (q: string) => (asked.push(q), false) });
    for (const t of tabs.tabs.slice()) tabs.close(t.id);
    tabs.newRequest();
    expect(mayCloseWindow()).toBe(true);
    const typeUrl = () => {
      const doc = tabs.active!.doc;
      if (doc.kind === 'request') doc.req.url = 'https://x';
    };
    typeUrl();
    expect(mayCloseWindow()).toBe(false);
    tabs.newRequest();
    typeUrl();
    expect(mayCloseWindow()).toBe(false);
    expect(asked).toEqual([
      "One tab holds work that isn't saved. Quit without saving?",
      "2 tabs hold work that isn't saved. Quit without saving?",
    ]);
    vi.unstubAllGlobals();
  });
});
