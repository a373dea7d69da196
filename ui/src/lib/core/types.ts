// The records that cross the bridge come from the contract (contract/bridge.json); this module names the ones the
// interface works with and holds helpers on them.

export type {
  Assertion,
  AssertionResult,
  AuthProvider,
  AuthProviderKind,
  AuthRef,
  Body,
  BodyDoc,
  Collection,
  CollectionEntry,
  Environment,
  Extraction,
  FieldDoc,
  HttpMethod,
  JsonValue,
  OAuthGrant,
  ParamDoc,
  Pipeline,
  PipelineStep,
  Request,
  ResolvedEndpoint,
  ResolvedSpec,
  ResponseDoc,
  SendResponse,
  SpecSource,
  TagDoc,
} from '../bridge/contract';

/** The methods a request may have, in the order the core lists them. */
export const HTTP_METHODS = ['GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS'] as const;

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** What a body's text offers to readers that need only some of it (the history takes its first characters). */
export interface BodySource {
  readonly length: number;
  slice(from: number, to: number): string;
}
