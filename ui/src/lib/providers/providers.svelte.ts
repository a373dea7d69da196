import type { ResolvedEndpoint } from '../core/types';

export type ProviderStatus = 'idle' | 'loading' | 'online' | 'offline';

export interface ApiProvider {
  id: string;
  name: string;
  url: string;
  endpoints: ResolvedEndpoint[];
  tags: { name: string; description: string | null }[];
  document: unknown;
  status: ProviderStatus;
  lastFetched: number | null;
  error: string | null;
}

// The provider list and its fetching come with the provider panel; the tabs and the layout already read it.
class Providers {
  providers = $state<ApiProvider[]>([]);
  dialogOpen = $state(false);

  get(id: string): ApiProvider | undefined {
    return this.providers.find((p) => p.id === id);
  }
}

export const providers = new Providers();
