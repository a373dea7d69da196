// Reads a collection file through the core; a large one is parsed by a worker and arrives in parts.
import { channelOfText, invokeText } from '../bridge/bridge';
import type { Collection } from '../core/types';
import { answerCollectionJob, CollectionAssembly, type CollectionJob, type CollectionPart } from './collectionParts';

interface Waiting {
  assembly: CollectionAssembly;
  resolve: (c: Collection) => void;
  reject: (e: Error) => void;
}

let worker: Worker | null | undefined;
let nextId = 0;
const pending = new Map<number, Waiting>();

function receive(part: CollectionPart): void {
  const waiting = pending.get(part.id);
  if (!waiting) return;
  if ('requests' in part) {
    waiting.assembly.add(part.requests);
    return;
  }
  pending.delete(part.id);
  if ('error' in part) waiting.reject(new Error(part.error));
  else waiting.resolve(waiting.assembly.finish(part.collection));
}

function started(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  worker = new Worker(new URL('./collectionWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (e: MessageEvent<CollectionPart>) => receive(e.data);
  // A worker that died answers nothing more: its reads fail rather than wait for good.
  worker.onerror = (e) => {
    for (const id of [...pending.keys()]) receive({ id, error: `cannot read the collection: ${e.message}` });
  };
  return worker;
}

/** The collection document at `path`, as read_collection gives it. */
export async function readCollectionApart(path: string): Promise<Collection> {
  const text = await invokeText('read_collection', { path, channel: true });
  const channel = channelOfText(text);
  // A small reply came whole and parses in no time.
  if (!channel) return JSON.parse(text) as Collection;
  const job: CollectionJob = { id: ++nextId, channel };
  const result = new Promise<Collection>((resolve, reject) => {
    pending.set(job.id, { assembly: new CollectionAssembly(), resolve, reject });
  });
  const w = started();
  if (w) w.postMessage(job);
  else void answerCollectionJob(job, receive);
  return result;
}
