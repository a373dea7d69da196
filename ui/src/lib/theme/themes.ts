export interface ThemeDef {
  id: string;
  label: string;
  family: string;
  dark: boolean;
  cssId: string | null;
  swatch: [string, string, string];
}

export const THEME_KEY = 'corvane-theme';
export const DEFAULT_THEME_ID = 'dark';

export const THEMES: readonly ThemeDef[] = [
  {
    id: 'light',
    label: 'Light',
    family: 'Default',
    dark: false,
    cssId: null,
    swatch: ['#ffffff', '#1c1917', '#1a7dc4'],
  },
  { id: 'dark', label: 'Dark', family: 'Default', dark: true, cssId: null, swatch: ['#1c1917', '#fafaf9', '#3a86c8'] },
  {
    id: 'github-light',
    label: 'GitHub Light',
    family: 'GitHub',
    dark: false,
    cssId: 'github-light',
    swatch: ['#ffffff', '#1f2328', '#0969da'],
  },
  {
    id: 'github-dark',
    label: 'GitHub Dark',
    family: 'GitHub',
    dark: true,
    cssId: 'github-dark',
    swatch: ['#0d1117', '#e6edf3', '#2f81f7'],
  },
  {
    id: 'gruvbox-light',
    label: 'Gruvbox Light',
    family: 'Gruvbox',
    dark: false,
    cssId: 'gruvbox-light',
    swatch: ['#fbf1c7', '#3c3836', '#b57614'],
  },
  {
    id: 'gruvbox-dark',
    label: 'Gruvbox Dark',
    family: 'Gruvbox',
    dark: true,
    cssId: 'gruvbox-dark',
    swatch: ['#282828', '#ebdbb2', '#fabd2f'],
  },
  {
    id: 'solarized-light',
    label: 'Solarized Light',
    family: 'Solarized',
    dark: false,
    cssId: 'solarized-light',
    swatch: ['#fdf6e3', '#657b83', '#268bd2'],
  },
  {
    id: 'solarized-dark',
    label: 'Solarized Dark',
    family: 'Solarized',
    dark: true,
    cssId: 'solarized-dark',
    swatch: ['#002b36', '#839496', '#268bd2'],
  },
  {
    id: 'dracula',
    label: 'Dracula',
    family: 'Dracula',
    dark: true,
    cssId: 'dracula',
    swatch: ['#282a36', '#f8f8f2', '#bd93f9'],
  },
  { id: 'nord', label: 'Nord', family: 'Nord', dark: true, cssId: 'nord', swatch: ['#2e3440', '#eceff4', '#88c0d0'] },
  {
    id: 'catppuccin-mocha',
    label: 'Catppuccin Mocha',
    family: 'Catppuccin',
    dark: true,
    cssId: 'catppuccin-mocha',
    swatch: ['#1e1e2e', '#cdd6f4', '#cba6f7'],
  },
  {
    id: 'one-dark',
    label: 'One Dark',
    family: 'One Dark',
    dark: true,
    cssId: 'one-dark',
    swatch: ['#282c34', '#abb2bf', '#61afef'],
  },
  {
    id: 'tokyo-night',
    label: 'Tokyo Night',
    family: 'Tokyo Night',
    dark: true,
    cssId: 'tokyo-night',
    swatch: ['#1a1b26', '#a9b1d6', '#7aa2f7'],
  },
];

export function findTheme(id: unknown): ThemeDef | undefined {
  return typeof id === 'string' ? THEMES.find((t) => t.id === id) : undefined;
}

/** The stored record, keys in the order id, cssId, dark. */
export function themeRecord(t: ThemeDef): string {
  return JSON.stringify({ id: t.id, cssId: t.cssId, dark: t.dark });
}

/** The theme a stored text names, or undefined for absent, unparsable or unknown. */
export function storedTheme(text: string | null): ThemeDef | undefined {
  if (text === null) return undefined;
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' ? findTheme((v as { id?: unknown }).id) : undefined;
  } catch {
    return undefined;
  }
}
