// Window shortcuts as data: which action a key press names, and whether it is held back while a dialog is open.

export type ShortcutAction =
  | { kind: 'togglePalette' }
  | { kind: 'zoomIn' }
  | { kind: 'zoomOut' }
  | { kind: 'zoomReset' }
  | { kind: 'closeTab' }
  | { kind: 'newRequest' }
  | { kind: 'cycle'; delta: 1 | -1 }
  | { kind: 'activateTab'; position: number }
  | { kind: 'save' }
  | { kind: 'toggleSidebar' }
  | { kind: 'toggleResponsePanel' }
  | { kind: 'send' };

export interface Shortcut {
  action: ShortcutAction;
  /** Only while no palette or dialog is open. */
  blockedByDialog: boolean;
  /** Not while the keyboard focus is inside the request text editor. */
  blockedInEditor: boolean;
}

export interface KeyPress {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey?: boolean;
}

export function isMacPlatform(platform: string): boolean {
  return /mac|iphone|ipad/i.test(platform);
}

/** Whether this window runs on macOS, where the shortcuts listen to Command rather than Control. */
export const onMac = typeof navigator !== 'undefined' && isMacPlatform(navigator.platform || navigator.userAgent);

/** The modifier shown in key hints is the one the shortcuts listen to. */
export const modKey = onMac ? '⌘' : 'Ctrl+';

/** How a shortcut of the modifier plus `key` is written on this platform: ⌘K and ⌘↵ on macOS, Ctrl+K elsewhere. */
export function keyHint(key: string, mac: boolean = onMac): string {
  if (mac) return `⌘${key === 'Enter' ? '↵' : key}`;
  return `Ctrl+${key}`;
}

function shortcut(action: ShortcutAction, blockedByDialog = true, blockedInEditor = false): Shortcut {
  return { action, blockedByDialog, blockedInEditor };
}

export function matchShortcut(e: KeyPress, mac: boolean): Shortcut | null {
  if (!(mac ? e.metaKey : e.ctrlKey)) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;

  if (key === 'k' || (key === 'p' && e.shiftKey)) return shortcut({ kind: 'togglePalette' }, false);
  if (key === '=' || key === '+' || e.code === 'NumpadAdd') return shortcut({ kind: 'zoomIn' }, false);
  if (key === '-' || e.code === 'NumpadSubtract') return shortcut({ kind: 'zoomOut' }, false);
  if (key === '0') return shortcut({ kind: 'zoomReset' }, false);

  if (key === 'w') return shortcut({ kind: 'closeTab' });
  if (key === 'n') return shortcut({ kind: 'newRequest' });
  // GTK reports Shift+Tab as an unidentified key with the Tab code.
  if (key === 'Tab' || e.code === 'Tab') return shortcut({ kind: 'cycle', delta: e.shiftKey ? -1 : 1 });
  if (key === '}' || (key === ']' && e.shiftKey)) return shortcut({ kind: 'cycle', delta: 1 });
  if (key === '{' || (key === '[' && e.shiftKey)) return shortcut({ kind: 'cycle', delta: -1 });
  if (key.length === 1 && key >= '1' && key <= '9') return shortcut({ kind: 'activateTab', position: Number(key) });
  if (key === 's') return shortcut({ kind: 'save' });
  if (key === '\\') return shortcut({ kind: 'toggleSidebar' }, true, true);
  if (key === 'j') return shortcut({ kind: 'toggleResponsePanel' });
  if (key === 'Enter') return shortcut({ kind: 'send' }, true, true);
  return null;
}
