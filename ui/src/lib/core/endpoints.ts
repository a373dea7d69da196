import type { Request, ResolvedEndpoint } from './types';

export interface EndpointItem {
  endpoint: ResolvedEndpoint;
  req: Request;
  id: string;
}

export interface EndpointGroup {
  name: string;
  items: EndpointItem[];
}

/** A request shown as an endpoint. It belongs to no description: no path there, no identity. */
export function requestEndpoint(req: Request): ResolvedEndpoint {
  return {
    request: req,
    tag: null,
    summary: null,
    description: null,
    parameters: [],
    responses: [],
    bodyDoc: null,
    path: '',
    id: '',
  };
}

export function displayPath(url: string): string {
  let rest = url.replace(/^[a-z][a-z0-9+.-]*:\/\/[^/]+/i, '');
  const q = rest.indexOf('?');
  if (q >= 0) rest = rest.slice(0, q);
  return rest.startsWith('/') ? rest : `/${rest}`;
}

export function pathGroup(url: string): string {
  const first = displayPath(url)
    .split('/')
    .find((s) => s !== '');
  return first === undefined ? '/' : `/${first}`;
}

/** A readable name: the summary, else the operation name turned into words (getUserById_1 → Get user by id). */
export function endpointLabel(endpoint: Pick<ResolvedEndpoint, 'request' | 'summary'>): string {
  if (endpoint.summary) return endpoint.summary;
  const name = endpoint.request.name ?? '';
  if (/[\s/]/.test(name)) return name;
  const words = name
    .replace(/_\d+$/, '')
    .replace(/[_-]+/g, ' ')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .trim();
  if (words === '') return name;
  return words.charAt(0).toUpperCase() + words.slice(1).toLowerCase();
}

/** Groups by tag, else by first path segment; groups in order of first member, items in input order. */
export function groupEndpoints(endpoints: readonly ResolvedEndpoint[]): EndpointGroup[] {
  const groups = new Map<string, EndpointGroup>();
  for (const endpoint of endpoints) {
    const name = endpoint.tag ? endpoint.tag : pathGroup(endpoint.request.url);
    let group = groups.get(name);
    if (!group) {
      group = { name, items: [] };
      groups.set(name, group);
    }
    group.items.push({ endpoint, req: endpoint.request, id: endpoint.id });
  }
  return [...groups.values()];
}

const grouped = new WeakMap<readonly ResolvedEndpoint[], EndpointGroup[]>();

/**
 * groupEndpoints of a list that is never changed in place (a provider's endpoints are replaced whole), made once
 * per list: the sidebar and the documentation page group the same tens of thousands of endpoints.
 */
export function groupedEndpoints(endpoints: readonly ResolvedEndpoint[]): EndpointGroup[] {
  let groups = grouped.get(endpoints);
  if (!groups) grouped.set(endpoints, (groups = groupEndpoints(endpoints)));
  return groups;
}
