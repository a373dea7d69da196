// How long ago something happened, in the one whole unit that fits.

export type AgeUnit = 'h' | 'd';

/** Whole seconds, minutes, hours (and days, unless `largest` is 'h') since ts: "45s", "1m", "3h", "2d". */
export function formatAge(ts: number, now: number = Date.now(), largest: AgeUnit = 'd'): string {
  const seconds = Math.max(0, Math.floor((now - ts) / 1000));
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  if (seconds < 86400 || largest === 'h') return `${Math.floor(seconds / 3600)}h`;
  return `${Math.floor(seconds / 86400)}d`;
}
