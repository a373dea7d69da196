import { describe, expect, it } from 'vitest';
import { isMacPlatform, keyHint, matchShortcut, type KeyPress } from './keys';

const ctrl = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({
  key,
  metaKey: false,
  ctrlKey: true,
  shiftKey: false,
  ...extra,
});
const cmd = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({
  key,
  metaKey: true,
  ctrlKey: false,
  shiftKey: false,
  ...extra,
});

describe('matchShortcut off macOS (Control)', () => {
  it.each([
    [ctrl('k'), { kind: 'togglePalette' }, false],
    [ctrl('K', { shiftKey: true }), { kind: 'togglePalette' }, false],
    [ctrl('P', { shiftKey: true }), { kind: 'togglePalette' }, false],
    [ctrl('='), { kind: 'zoomIn' }, false],
    [ctrl('+', { shiftKey: true }), { kind: 'zoomIn' }, false],
    [ctrl('Add', { code: 'NumpadAdd' }), { kind: 'zoomIn' }, false],
    [ctrl('-'), { kind: 'zoomOut' }, false],
    [ctrl('Subtract', { code: 'NumpadSubtract' }), { kind: 'zoomOut' }, false],
    [ctrl('0'), { kind: 'zoomReset' }, false],
    [ctrl('w'), { kind: 'closeTab' }, true],
    [ctrl('W', { shiftKey: true }), { kind: 'closeTab' }, true],
    [ctrl('n'), { kind: 'newRequest' }, true],
    [ctrl('s'), { kind: 'save' }, true],
    [ctrl('S'), { kind: 'save' }, true],
    [ctrl('Tab'), { kind: 'cycle', delta: 1 }, true],
    [ctrl('Tab', { shiftKey: true }), { kind: 'cycle', delta: -1 }, true],
    [ctrl('Unidentified', { code: 'Tab', shiftKey: true }), { kind: 'cycle', delta: -1 }, true],
    [ctrl('}', { shiftKey: true }), { kind: 'cycle', delta: 1 }, true],
    [ctrl(']', { shiftKey: true }), { kind: 'cycle', delta: 1 }, true],
    [ctrl('{', { shiftKey: true }), { kind: 'cycle', delta: -1 }, true],
    [ctrl('[', { shiftKey: true }), { kind: 'cycle', delta: -1 }, true],
    [ctrl('1'), { kind: 'activateTab', position: 1 }, true],
    [ctrl('9'), { kind: 'activateTab', position: 9 }, true],
    [ctrl('\\'), { kind: 'toggleSidebar' }, true],
    [ctrl('j'), { kind: 'toggleResponsePanel' }, true],
    [ctrl('J', { shiftKey: true }), { kind: 'toggleResponsePanel' }, true],
    [ctrl('Enter'), { kind: 'send' }, true],
  ])('%j', (press, action, blocked) => {
    const s = matchShortcut(press, false);
    expect(s?.action).toEqual(action);
    expect(s?.blockedByDialog).toBe(blocked);
  });

  it.each([
    ['plain letter', { key: 'n', metaKey: false, ctrlKey: false, shiftKey: false }],
    ['Meta instead of Control', cmd('n')],
    ['bracket without shift', ctrl(']')],
    ['opening bracket without shift', ctrl('[')],
    ['unbound letter', ctrl('q')],
    ['P without shift', ctrl('p')],
    ['zero-position digit is zoom, not a tab', ctrl('0')],
  ])('%s is not a tab or request shortcut', (_n, press) => {
    const s = matchShortcut(press, false);
    expect(s === null || s.action.kind === 'zoomReset').toBe(true);
  });

  it('only the sidebar and send keys are held back inside the request text editor', () => {
    expect(matchShortcut(ctrl('\\'), false)?.blockedInEditor).toBe(true);
    expect(matchShortcut(ctrl('Enter'), false)?.blockedInEditor).toBe(true);
    expect(matchShortcut(ctrl('s'), false)?.blockedInEditor).toBe(false);
    expect(matchShortcut(ctrl('j'), false)?.blockedInEditor).toBe(false);
  });
});

describe('matchShortcut on macOS (Command)', () => {
  it('listens to Command and ignores Control', () => {
    expect(matchShortcut(cmd('n'), true)?.action).toEqual({ kind: 'newRequest' });
    expect(matchShortcut(ctrl('n'), true)).toBeNull();
  });

  it('recognises the platform', () => {
    expect(['MacIntel', 'iPhone', 'Linux x86_64', 'Win32'].map(isMacPlatform)).toEqual([true, true, false, false]);
  });
});

describe('keyHint', () => {
  it.each([
    ['K', false, 'Ctrl+K'],
    ['Enter', false, 'Ctrl+Enter'],
    ['K', true, '⌘K'],
    ['Enter', true, '⌘↵'],
  ] as [string, boolean, string][])('%s with mac=%s reads %s', (key, mac, hint) => {
    expect(keyHint(key, mac)).toBe(hint);
  });
});
