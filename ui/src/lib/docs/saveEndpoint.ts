import type { AuthProvider, Collection, Request } from '../bridge/contract';

export interface SavedEndpoint {
  collection: Collection;
  /** The provider the saved request signs in with, or null when the endpoint asks for none. */
  providerName: string | null;
  /** The collection already had that provider, field for field. */
  reused: boolean;
}

function sameFields(a: AuthProvider, b: AuthProvider): boolean {
  const fields = (p: AuthProvider) =>
    JSON.stringify(
      Object.entries(p)
        .filter(([k, v]) => k !== 'name' && v !== undefined)
        .sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0)),
    );
  return fields(a) === fields(b);
}

function freeName(wanted: string, taken: ReadonlySet<string>): string {
  if (!taken.has(wanted)) return wanted;
  for (let n = 2; ; n++) if (!taken.has(`${wanted} ${n}`)) return `${wanted} ${n}`;
}

/**
 * The collection with the endpoint's request added under `name`, signing in with the provider its security scheme
 * pre-fills: one already there with the same fields is reused; otherwise the provider is added, under a name no
 * other provider has. The request's own name is made free the same way, so nothing in the file is replaced.
 */
export function withSavedEndpoint(
  doc: Collection,
  request: Request,
  name: string,
  provider: AuthProvider | null,
): SavedEndpoint {
  const providers = [...(doc.authProviders ?? [])];
  let providerName: string | null = null;
  let reused = false;
  if (provider) {
    const same = providers.find((p) => sameFields(p, provider));
    if (same) {
      providerName = same.name;
      reused = true;
    } else {
      providerName = freeName(provider.name, new Set(providers.map((p) => p.name)));
      providers.push({ ...provider, name: providerName });
    }
  }
  const requests = doc.requests ?? [];
  const saved: Request = {
    ...request,
    name: freeName(name.trim() || request.name, new Set(requests.map((r) => r.name))),
  };
  if (providerName) saved.auth = { provider: providerName };
  else delete saved.auth;
  const collection: Collection = { ...doc, requests: [...requests, saved] };
  if (providers.length > 0) collection.authProviders = providers;
  return { collection, providerName, reused };
}
