import { describe, expect, it } from 'vitest';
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
