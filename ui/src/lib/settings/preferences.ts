export interface Preferences {
  zoom: number;
  specPollMs: number;
  vim: boolean;
}

export const SETTINGS_KEY = 'corvane-settings';
export const ZOOM_MIN = 50;
export const ZOOM_MAX = 250;
export const ZOOM_STEP = 10;
export const POLL_MIN = 2000;
export const POLL_MAX = 600000;
export const POLL_PRESETS = [5000, 10000, 30000, 60000] as const;
export const BASE_FONT_PX = 13;

export const DEFAULT_PREFERENCES: Readonly<Preferences> = { zoom: 100, specPollMs: 10000, vim: false };

/** Nearest integer, halves up (Math.round already rounds -2.5 to -2, which is "up"). */
export function roundHalfUp(n: number): number {
  return Math.floor(n + 0.5);
}

function clampNumber(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number') return fallback;
  if (!Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, roundHalfUp(value)));
}

export function clampZoom(z: unknown): number {
  return clampNumber(z, ZOOM_MIN, ZOOM_MAX, DEFAULT_PREFERENCES.zoom);
}

export function clampPoll(ms: unknown): number {
  return clampNumber(ms, POLL_MIN, POLL_MAX, DEFAULT_PREFERENCES.specPollMs);
}

/** Turns whatever was stored or typed into a complete record; wrong types fall back, unknown keys go. */
export function normalisePreferences(value: unknown): Preferences {
  const o =
    value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  return {
    zoom: clampZoom(o.zoom),
    specPollMs: clampPoll(o.specPollMs),
    vim: typeof o.vim === 'boolean' ? o.vim : false,
  };
}

/** Parses the stored text; absence and every failure mean "nothing stored". */
export function parseStored(text: string | null | undefined): unknown {
  if (text === null || text === undefined) return {};
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

export function rootFontPx(zoom: number): number {
  return (BASE_FONT_PX * zoom) / 100;
}

export function pollLabel(ms: number): string {
  return `${ms / 1000}s`;
}
