import { readStorage, writeStorage } from '../core/storage';
import { DEFAULT_THEME_ID, THEMES, THEME_KEY, findTheme, storedTheme, themeRecord, type ThemeDef } from './themes';

type ThemeListener = (t: ThemeDef) => void;

class Theme {
  current = $state<ThemeDef>(findTheme(DEFAULT_THEME_ID)!);
  readonly all = THEMES;
  private listeners = new Set<ThemeListener>();

  init(): void {
    const stored = storedTheme(readStorage(THEME_KEY));
    if (stored) this.current = stored;
    this.apply();
  }

  set(theme: string | ThemeDef): void {
    const t = typeof theme === 'string' ? findTheme(theme) : theme;
    if (!t) return;
    this.current = t;
    this.apply();
  }

  /** Called after every applied change; the code editor redefines its theme from here. */
  onChange(listener: ThemeListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private apply(): void {
    const t = this.current;
    if (typeof document !== 'undefined') {
      const root = document.documentElement;
      if (t.cssId) root.setAttribute('data-theme', t.cssId);
      else root.removeAttribute('data-theme');
      root.classList.toggle('dark', t.dark);
    }
    writeStorage(THEME_KEY, themeRecord(t));
    for (const l of this.listeners) l(t);
  }
}

export const theme = new Theme();
