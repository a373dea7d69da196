import { invoke } from '../bridge/bridge';
import type { Body, Collection, CollectionEntry, EngineResponse, ResolvedEndpoint } from './types';

export function listCollections(dir: string): Promise<CollectionEntry[]> {
  return invoke<CollectionEntry[]>('list_collections', { dir });
}

export function readCollection(path: string): Promise<Collection> {
  return invoke<Collection>('read_collection', { path });
}

export async function writeCollection(path: string, collection: Collection): Promise<void> {
  await invoke('write_collection', { path, collection });
}

export interface SendRequestArgs {
  method: string;
  url: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: Body | null;
  envVariables: Record<string, string>;
}

export function sendRequest(args: SendRequestArgs): Promise<EngineResponse> {
  return invoke<EngineResponse>('send_request', { ...args });
}

export interface TagDoc {
  name: string;
  description: string | null;
}

export interface ResolvedSpec {
  tags: TagDoc[];
  endpoints: ResolvedEndpoint[];
}

export interface ResolvedSpecWithDocument {
  spec: ResolvedSpec;
  document: unknown;
}

/** Fetches (URL or file path), parses and resolves an API description; runs in the background on the core. */
export function resolveSpec(location: string): Promise<ResolvedSpecWithDocument> {
  return invoke<ResolvedSpecWithDocument>('resolve_spec', { location });
}

/** Resolves a description already held by the interface, such as a cached copy. */
export function resolveSpecDocument(document: unknown): Promise<ResolvedSpec> {
  return invoke<ResolvedSpec>('resolve_spec_document', { document });
}
