import { describe, expect, it } from 'vitest';
import { tabs } from '../tabs/tabs.svelte';
import { editorText } from './editor.svelte';

function openTab(): string {
  tabs.newRequest();
  return tabs.activeId!;
}

describe('working copies of the request text', () => {
  it('keeps what was typed per tab while the user moves between tabs', () => {
    const a = openTab();
    const b = openTab();
    expect(editorText.show(a, 'GET /a')).toBe('GET /a');
    expect(editorText.show(b, 'GET /b')).toBe('GET /b');
    editorText.edit(a, 'GET /a/typed');
    expect(editorText.state(a, 'GET /a')).toBe('edited');
    expect(editorText.state(b, 'GET /b')).toBe('clean');
    expect(editorText.show(b, 'GET /b')).toBe('GET /b');
    expect(editorText.show(a, 'GET /a')).toBe('GET /a/typed');
  });

  it('follows its document only while nothing was typed into it', () => {
    const c = openTab();
    editorText.show(c, 'GET /v1');
    expect(editorText.show(c, 'GET /v2')).toBe('GET /v2');
    expect(editorText.state(c, 'GET /v2')).toBe('clean');

    editorText.edit(c, 'GET /v2?mine');
    expect(editorText.show(c, 'GET /v3')).toBe('GET /v2?mine');
    expect(editorText.state(c, 'GET /v3')).toBe('behind');
    // Typing the text back to what it was built from leaves nothing to keep.
    editorText.edit(c, 'GET /v2');
    expect(editorText.state(c, 'GET /v3')).toBe('clean');
    expect(editorText.show(c, 'GET /v3')).toBe('GET /v3');
  });

  it('goes back to the document on reset, keeping the place in the text', () => {
    const d = openTab();
    editorText.show(d, 'GET /d');
    editorText.saveView(d, { line: 7 });
    editorText.edit(d, 'GET /d/typed');
    expect(editorText.reset(d, 'GET /d2')).toBe('GET /d2');
    expect(editorText.state(d, 'GET /d2')).toBe('clean');
    expect(editorText.show(d, 'GET /d2')).toBe('GET /d2');
    expect(editorText.view(d)).toEqual({ line: 7 });
  });

  it('lives as long as its tab: opening the same document again keeps it, closing ends it', () => {
    tabs.openEndpoint('p1', 'GET /pets', 'List pets');
    const id = tabs.activeId!;
    editorText.show(id, 'GET /pets');
    editorText.edit(id, 'GET /pets?typed');
    tabs.newRequest();
    tabs.openEndpoint('p1', 'GET /pets', 'List pets');
    expect(editorText.show(id, 'GET /pets')).toBe('GET /pets?typed');

    tabs.close(id);
    expect(editorText.state(id, 'GET /pets')).toBe('clean');
    tabs.openEndpoint('p1', 'GET /pets', 'List pets');
    expect(editorText.show(id, 'GET /pets')).toBe('GET /pets');
  });
});
