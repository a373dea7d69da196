import { deepCopy, type Request, type ResolvedEndpoint } from '../core/types';
import { providers, type ApiProvider } from './providers.svelte';
import type { TabDoc } from '../tabs/tabModel';
import { tabs } from '../tabs/tabs.svelte';
import { requestEndpoint } from '../core/endpoints';

// What the active tab stands for, recomputed from the tab and the provider list.
class ActiveDoc {
  doc = $derived.by((): TabDoc | undefined => tabs.active?.doc);

  provider = $derived.by((): ApiProvider | undefined => {
    const d = this.doc;
    return d && (d.kind === 'provider' || d.kind === 'endpoint') ? providers.get(d.providerId) : undefined;
  });

  resolvedRequests = $derived.by((): ResolvedEndpoint[] => {
    const d = this.doc;
    if (!d || d.kind === 'pipeline') return [];
    if (d.kind === 'request') return [requestEndpoint(d.req)];
    const endpoints = this.provider?.endpoints ?? [];
    if (d.kind === 'provider') return endpoints;
    const hit = endpoints.find((e) => e.id === d.endpointId);
    // An edited request stays what the tab stands for, even when a refresh no longer lists its endpoint.
    if (d.draft) return [hit ? { ...hit, request: d.draft } : requestEndpoint(d.draft)];
    return hit ? [hit] : [];
  });

  resolvedRequest = $derived.by((): ResolvedEndpoint | undefined =>
    this.doc?.kind === 'provider' ? undefined : this.resolvedRequests[0],
  );

  requests = $derived.by((): Request[] => this.resolvedRequests.map((e) => e.request));

  request = $derived.by((): Request | undefined => {
    const d = this.doc;
    if (!d) return undefined;
    if (d.kind === 'endpoint') return this.requests[0];
    if (d.kind === 'request') return d.req;
    return undefined;
  });

  /**
   * The request that edits go to: a request tab's own, or an endpoint tab's edited copy, made from the
   * provider's request on the first edit so that the provider's records are never changed.
   */
  editable(): Request | undefined {
    const d = tabs.active?.doc;
    if (!d || d.kind === 'provider' || d.kind === 'pipeline') return undefined;
    if (d.kind === 'request') return d.req;
    if (!d.draft) {
      const base = this.request;
      if (!base) return undefined;
      d.draft = deepCopy(base);
    }
    return d.draft;
  }
}

export const activeDoc = new ActiveDoc();
