import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The start-up page's pre-paint script, run against a minimal document and storage. It is a file of its own:
// the page's content security policy runs no inline script.
const html = readFileSync(new URL('../static/index.html', import.meta.url), 'utf8');
const script = [readFileSync(new URL('../static/prepaint.js', import.meta.url), 'utf8')];

function runPrepaint(stored: Record<string, string>, opts: { storageThrows?: boolean } = {}) {
  const attrs = new Map<string, string>();
  const classes = new Set<string>();
  const style: { fontSize?: string } = {};
  const root = {
    setAttribute: (k: string, v: string) => attrs.set(k, v),
    classList: {
      add: (c: string) => classes.add(c),
      toggle: (c: string, on: boolean) => (on ? classes.add(c) : classes.delete(c)),
    },
    style,
  };
  const localStorage = {
    getItem(k: string) {
      if (opts.storageThrows) throw new Error('storage disabled');
      return k in stored ? stored[k] : null;
    },
  };
  new Function('document', 'localStorage', script[0])({ documentElement: root }, localStorage);
  return { theme: attrs.get('data-theme') ?? null, dark: classes.has('dark'), font: style.fontSize ?? null };
}

describe('pre-paint script', () => {
  it('is a classic script that runs before the module, and the page has no inline script', () => {
    expect([...html.matchAll(/<script(?![^>]*\ssrc=)[^>]*>/g)]).toEqual([]);
    expect(html.indexOf('<script src="/prepaint.js"></script>')).toBeGreaterThan(0);
    expect(html.indexOf('<script src="/prepaint.js">')).toBeLessThan(html.indexOf('<script type="module"'));
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<title>Corvane</title>');
    expect(html).toContain('href="/corvane-icon.svg"');
  });

  it.each([
    ['empty storage: dark, default size', {}, { theme: null, dark: true, font: null }],
    [
      'nord',
      { 'corvane-theme': '{"id":"nord","cssId":"nord","dark":true}' },
      { theme: 'nord', dark: true, font: null },
    ],
    [
      'light',
      { 'corvane-theme': '{"id":"light","cssId":null,"dark":false}' },
      { theme: null, dark: false, font: null },
    ],
    ['empty cssId', { 'corvane-theme': '{"id":"x","cssId":"","dark":0}' }, { theme: null, dark: false, font: null }],
    ['broken theme text', { 'corvane-theme': '{"id":' }, { theme: null, dark: true, font: null }],
    ['zoom 37 clamps to 50 %', { 'corvane-settings': '{"zoom":37}' }, { theme: null, dark: true, font: '6.5px' }],
    ['zoom 110', { 'corvane-settings': '{"zoom":110}' }, { theme: null, dark: true, font: '14.3px' }],
    ['zoom not rounded here', { 'corvane-settings': '{"zoom":105.5}' }, { theme: null, dark: true, font: '13.715px' }],
    ['zoom 900 clamps to 250 %', { 'corvane-settings': '{"zoom":900}' }, { theme: null, dark: true, font: '32.5px' }],
    ['zoom as text is ignored', { 'corvane-settings': '{"zoom":"120"}' }, { theme: null, dark: true, font: null }],
    ['broken settings text', { 'corvane-settings': '{' }, { theme: null, dark: true, font: null }],
    ['settings null', { 'corvane-settings': 'null' }, { theme: null, dark: true, font: null }],
  ])('%s', (_n, stored, expected) => {
    const out = runPrepaint(stored as Record<string, string>);
    expect({
      ...out,
      font:
        out.font &&
        `${Number.parseFloat(out.font)
          .toFixed(3)
          .replace(/\.?0+$/, '')}px`,
    }).toEqual(expected);
  });

  it('falls back to dark when storage cannot be read', () => {
    expect(runPrepaint({}, { storageThrows: true })).toEqual({ theme: null, dark: true, font: null });
  });
});
