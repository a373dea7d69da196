import { formatAge } from '../core/age';
import type { ProviderStatus } from './providers.svelte';

/** The name of a provider added without one: host and port of its address, else the address itself. */
export function defaultProviderName(url: string): string {
  try {
    const host = new URL(url).host;
    if (host !== '') return host;
  } catch {
    // not an absolute URL
  }
  return url;
}

/** How long ago a fetch happened: "12s ago", "3m ago", "25h ago". */
export function fetchAge(lastFetched: number, now: number): string {
  return `${formatAge(lastFetched, now, 'h')} ago`;
}

export const OFFLINE_WITH_ENDPOINTS = 'offline — showing the last fetched spec';

/** The status dot's tooltip; an offline provider's also says why, in the core's words. */
export function statusTooltip(status: ProviderStatus, endpointCount: number, error: string | null = null): string {
  const word = status === 'offline' && endpointCount > 0 ? OFFLINE_WITH_ENDPOINTS : status;
  return status === 'offline' && error ? `${word}\n${error}` : word;
}

export const ROW_HINT = 'Click to expand · double-click to open';

/** The provider row's tooltip: how to use it, and why it fails when it does. */
export function rowTooltip(status: ProviderStatus, error: string | null): string {
  return status === 'offline' && error ? `${ROW_HINT}\n${error}` : ROW_HINT;
}

export const STATUS_DOT_CLASS: Record<ProviderStatus, string> = {
  online: 'bg-emerald-500',
  loading: 'bg-amber-500 animate-pulse',
  offline: 'bg-destructive',
  idle: 'bg-muted-foreground/40',
};
