import { describe, expect, it, vi } from 'vitest';
import type { Request } from '../core/types';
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

    const r = (name: string, url = `/${name}`): Request => ({ name, method: 'POST', url });
    const file = [r('A'), r('B'), r('C'), r('D')];
    tabs.openCollectionRequest('/w/a.yaml', file, 3, { ...file[3] });
    const d = tabs.activeId!;
    expect(tabs.active?.title).toBe('D');
    tabs.setMode('editor');
    // A request inserted above it from outside: the same entry, one further down, opens in the same tab.
    const moved = [r('Z'), ...file];
    tabs.openCollectionRequest('/w/a.yaml', moved, 4, r('D', '/v2'));
    expect(tabs.tabs).toHaveLength(3);
    expect(tabs.activeId).toBe(d);
    expect(tabs.mode).toBe('editor');
    // The entry now where it stood is another request, and so another tab; so is an entry of another file.
    tabs.openCollectionRequest('/w/a.yaml', moved, 3, { ...moved[3] });
    tabs.openCollectionRequest('/w/b.yaml', file, 3, { ...file[3] });
    expect(tabs.tabs.map((t) => t.title)).toEqual(['New request', 'New request', 'D', 'C', 'D']);
    expect(new Set(tabs.tabs.map((t) => t.id)).size).toBe(5);

    tabs.activate(d);
    tabs.activate('nope');
    expect(tabs.activeId).toBe(d);
    tabs.cycle(-1);
    expect(tabs.activeId).toBe('r:n2');
    tabs.cycle(1);
    expect(tabs.activeId).toBe(d);

    for (const t of tabs.tabs.slice(3)) tabs.close(t.id);
    tabs.close(d);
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
    const { mayCloseWindow } = await import('../workspace/actions.svelte');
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
