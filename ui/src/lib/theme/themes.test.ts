import { readFileSync } from 'node:fs';
import { beforeEach, describe, expect, it } from 'vitest';
import table from './theme-table.fixture.json';
import { THEMES, THEME_KEY, storedTheme, themeRecord } from './themes';
import { installMemoryStorage } from '../../test/memoryStorage';

// Reads the shipped style sheet back into {selector: {variable: value}}.
function parseThemesCss(): Map<string, Record<string, string>> {
  const css = readFileSync(new URL('./themes.css', import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  const out = new Map<string, Record<string, string>>();
  for (const m of css.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    const vars: Record<string, string> = {};
    for (const d of m[2].matchAll(/--([\w-]+):\s*([^;]+);/g)) vars[d[1]] = d[2].trim();
    out.set(m[1].trim(), vars);
  }
  return out;
}

function selectorFor(id: string): string {
  if (id === 'light') return ':root';
  if (id === 'dark') return ':root.dark:not([data-theme])';
  return `:root[data-theme="${id}"]`;
}

describe('theme variables', () => {
  const css = parseThemesCss();
  const expected = table as Record<string, Record<string, string>>;

  it('every theme sets the same eighteen variables with the tabled values', () => {
    expect(Object.keys(expected)).toEqual(THEMES.map((t) => t.id));
    for (const t of THEMES) {
      const vars = css.get(selectorFor(t.id));
      expect(vars, t.id).toEqual(expected[t.id]);
      expect(Object.keys(vars!)).toHaveLength(18);
    }
  });

  it('the dark theme border keeps its alpha', () => {
    expect(css.get(':root.dark:not([data-theme])')!.border).toBe('oklch(100% 0 0/.1)');
  });

  it('only the two Default themes have no cssId, and every cssId is its id', () => {
    expect(THEMES.filter((t) => t.cssId === null).map((t) => t.id)).toEqual(['light', 'dark']);
    for (const t of THEMES) if (t.cssId !== null) expect(t.cssId).toBe(t.id);
    expect(THEMES.filter((t) => t.dark)).toHaveLength(9);
  });
});

describe('stored theme record', () => {
  it('is written with id, cssId and dark in this order', () => {
    expect(themeRecord(THEMES[0])).toBe('{"id":"light","cssId":null,"dark":false}');
    expect(themeRecord(THEMES.find((t) => t.id === 'nord')!)).toBe('{"id":"nord","cssId":"nord","dark":true}');
  });

  it.each([
    [null, undefined],
    ['', undefined],
    ['not json', undefined],
    ['null', undefined],
    ['"nord"', undefined],
    ['{"id":"retired-theme","cssId":"retired-theme","dark":true}', undefined],
    ['{"id":"nord"}', 'nord'],
    ['{"id":"light","cssId":"nord","dark":true}', 'light'],
  ])('%j names %j', (text, id) => {
    expect(storedTheme(text)?.id).toBe(id);
  });
});

describe('theme store', () => {
  let storage: ReturnType<typeof installMemoryStorage>;
  beforeEach(() => {
    storage = installMemoryStorage();
  });

  it('falls back to dark for an unknown stored id and rewrites the record', async () => {
    storage.setItem(THEME_KEY, '{"id":"retired-theme","cssId":"retired-theme","dark":false}');
    const { theme } = await import('./theme.svelte');
    theme.init();
    expect(theme.current.id).toBe('dark');
    expect(storage.getItem(THEME_KEY)).toBe('{"id":"dark","cssId":null,"dark":true}');
  });

  it('ignores unknown ids on set and reports applied changes', async () => {
    const { theme } = await import('./theme.svelte');
    const seen: string[] = [];
    const stop = theme.onChange((t) => seen.push(t.id));
    theme.set('gruvbox-dark');
    theme.set('no-such-theme');
    theme.set(THEMES[0]);
    stop();
    theme.set('nord');
    expect(seen).toEqual(['gruvbox-dark', 'light']);
    expect(theme.current.id).toBe('nord');
    expect(storage.getItem(THEME_KEY)).toBe('{"id":"nord","cssId":"nord","dark":true}');
  });
});
