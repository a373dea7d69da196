import { invoke } from '../bridge/bridge';
import type { Body, Collection, CollectionEntry, EngineResponse } from './types';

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
