import { describe, expect, it } from 'vitest';
import { fuzzyScore, paletteFilter } from './fuzzy';

const ROOT_LABELS = [
  'Change Color Theme…',
  'Switch to Light Theme',
  'Open Settings',
  'Open Settings (JSON)',
  'Zoom In',
  'Zoom Out',
  'Reset Zoom',
  'Add OpenAPI URL…',
  'New Request',
  'Open Folder…',
  'Show History',
  'Refresh Collections',
  'View: Editor',
  'View: Docs',
  'View: Form',
  'Close Tab',
  'Environment: local',
];

/** The texts that match, best first (a stable sort keeps list order among equals). */
function ranked(texts: readonly string[], search: string): string[] {
  return texts
    .map((t) => [t, fuzzyScore(t, search)] as const)
    .filter(([, s]) => s > 0)
    .sort((a, b) => b[1] - a[1])
    .map(([t]) => t);
}

describe('fuzzy ranking', () => {
  it.each([
    // typed words pick their commands only
    ['zoom', ROOT_LABELS, ['Zoom In', 'Zoom Out', 'Reset Zoom']],
    ['ZOOM', ROOT_LABELS, ['Zoom In', 'Zoom Out', 'Reset Zoom']],
    // word starts beat letters found inside words
    ['ct', ['Collect', 'Close Tab'], ['Close Tab', 'Collect']],
    ['of', ['Show Profile', 'Open Folder…'], ['Open Folder…', 'Show Profile']],
    // a contiguous run beats the same letters at scattered word starts
    ['set', ['Show Environment Table', 'Open Settings'], ['Open Settings', 'Show Environment Table']],
    // camel case and path segments start words
    ['us', ['bus', 'getUser'], ['getUser', 'bus']],
    ['pets', ['GET /carpets', 'GET /v1/pets'], ['GET /v1/pets', 'GET /carpets']],
    // equal matches keep the list's order
    ['open settings', ROOT_LABELS, ['Open Settings', 'Open Settings (JSON)']],
    ['gruvbox', ['Gruvbox Gruvbox Light', 'Gruvbox Gruvbox Dark'], ['Gruvbox Gruvbox Light', 'Gruvbox Gruvbox Dark']],
    // white space and hyphens alike, in the search and in the text
    ['open-settings', ['Open Settings'], ['Open Settings']],
    ['dark theme', ['dark-theme'], ['dark-theme']],
    // method and URL of runs
    [
      'post users',
      ['GET http://127.0.0.1:8080/health', 'POST http://127.0.0.1:8080/users', 'GET http://127.0.0.1:8080/users'],
      ['POST http://127.0.0.1:8080/users'],
    ],
    // non-matches: a letter missing, the wrong order, a search longer than the text
    ['xyz', ROOT_LABELS, []],
    ['users post', ['POST /users'], []],
    ['zoom', ['Zoo'], []],
  ])('%j', (search, texts, expected) => {
    expect(ranked(texts, search)).toEqual(expected);
  });

  it('gives a whole prefix the full score and any match a score above 0 and at most 1', () => {
    expect(fuzzyScore('Zoom', 'zoom')).toBe(1);
    expect(fuzzyScore('anything', '')).toBe(1);
    const s = fuzzyScore('x'.repeat(5000) + 'ab', 'ab');
    expect(s).toBeGreaterThan(0);
    expect(s).toBeLessThanOrEqual(1);
  });

  it('lets the widget score the search text kept as keyword, not the unique key', () => {
    expect(paletteFilter('run:17', 'post', ['POST /users'])).toBeGreaterThan(0);
    expect(paletteFilter('run:17', 'run', ['POST /users'])).toBe(0);
    expect(paletteFilter('Zoom In', 'zoom')).toBeGreaterThan(0);
  });
});
