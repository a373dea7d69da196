// The collection document as it crosses the bridge (same keys as the YAML form; empty lists and maps may be
// missing).

/** The methods a request may have, in the order the core lists them. */
export const HTTP_METHODS = ['GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS'] as const;

export type HttpMethod = (typeof HTTP_METHODS)[number] | string;

export interface Body {
  contentType: string;
  content: string;
}

export interface AuthRef {
  provider: string;
}

export interface Request {
  name: string;
  protocol?: string;
  method: HttpMethod;
  url: string;
  query?: Record<string, string>;
  headers?: Record<string, string>;
  body?: Body;
  auth?: AuthRef;
}

export interface Environment {
  name: string;
  variables?: Record<string, string>;
}

export interface Extraction {
  var: string;
  from: string;
  path?: string;
}

export interface PipelineStep {
  request: string;
  extract?: Extraction[];
}

export interface Pipeline {
  name: string;
  steps?: PipelineStep[];
}

export interface SpecSource {
  name: string;
  location: string;
}

export interface AuthProvider {
  name: string;
  kind: string;
}

export interface Collection {
  formatVersion: number;
  name: string;
  requests?: Request[];
  environments?: Environment[];
  pipelines?: Pipeline[];
  specSources?: SpecSource[];
  authProviders?: AuthProvider[];
}

export interface CollectionEntry {
  path: string;
  name: string;
}

// Resolved API descriptions: only the parts the interface reads.
export interface ResolvedEndpoint {
  request: Request;
  tag: string | null;
  summary: string | null;
  description: string | null;
  parameters: unknown[];
  responses: unknown[];
  bodyDoc: unknown | null;
}

// What `send_request` returns; the duration key keeps the core's spelling.
export interface EngineResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
  duration_ms: number;
}

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}
