// The code editor's colours follow the interface theme. The editor wants plain hex colours, while the theme
// variables may be oklch() or carry alpha, so each is painted into a one-pixel canvas and read back.

export const EDITOR_THEME_NAME = 'corvane';

const VARIABLES = [
  '--foreground',
  '--muted-foreground',
  '--primary',
  '--background',
  '--muted',
  '--accent',
  '--card',
  '--border',
] as const;
type Variable = (typeof VARIABLES)[number];

export interface EditorThemeData {
  base: 'vs' | 'vs-dark';
  inherit: true;
  rules: { token: string; foreground?: string; fontStyle?: string }[];
  colors: Record<string, string>;
}

function hex2(n: number): string {
  return n.toString(16).padStart(2, '0');
}

export function cssColorToHex(color: string): string {
  if (typeof document === 'undefined') return '#000000';
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return '#000000';
  ctx.clearRect(0, 0, 1, 1);
  ctx.fillStyle = '#000000';
  ctx.fillStyle = color;
  ctx.fillRect(0, 0, 1, 1);
  const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

function readVariables(): Record<Variable, string> {
  const out = {} as Record<Variable, string>;
  const style = typeof document === 'undefined' ? undefined : getComputedStyle(document.documentElement);
  for (const v of VARIABLES) out[v] = cssColorToHex(style?.getPropertyValue(v).trim() || '#000000');
  return out;
}

export function editorThemeData(): EditorThemeData {
  const c = readVariables();
  const bare = (h: string) => h.slice(1);
  const dark = typeof document !== 'undefined' && document.documentElement.classList.contains('dark');
  return {
    base: dark ? 'vs-dark' : 'vs',
    inherit: true,
    rules: [
      { token: 'comment', foreground: bare(c['--muted-foreground']) },
      { token: 'keyword', foreground: bare(c['--primary']), fontStyle: 'bold' },
      { token: 'type', foreground: bare(c['--muted-foreground']) },
      { token: 'variable', foreground: bare(c['--primary']) },
      { token: 'string', foreground: bare(c['--foreground']) },
    ],
    colors: {
      'editor.background': c['--background'],
      'editor.foreground': c['--foreground'],
      'editorCursor.foreground': c['--foreground'],
      'editorLineNumber.activeForeground': c['--foreground'],
      'editorLineNumber.foreground': c['--muted-foreground'],
      'editor.lineHighlightBackground': c['--muted'],
      'editor.selectionBackground': c['--accent'],
      'editorWidget.background': c['--card'],
      'editorWidget.border': c['--border'],
    },
  };
}

/** Defines (or redefines) the "corvane" theme on an editor namespace that has defineTheme. */
export function defineEditorTheme(editor: { defineTheme(name: string, data: EditorThemeData): void }): void {
  editor.defineTheme(EDITOR_THEME_NAME, editorThemeData());
}
