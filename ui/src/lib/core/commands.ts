import { invoke } from '../bridge/bridge';
import type { Collection, CollectionEntry } from './types';

export function listCollections(dir: string): Promise<CollectionEntry[]> {
  return invoke<CollectionEntry[]>('list_collections', { dir });
}

export function readCollection(path: string): Promise<Collection> {
  return invoke<Collection>('read_collection', { path });
}

export async function writeCollection(path: string, collection: Collection): Promise<void> {
  await invoke('write_collection', { path, collection });
}
