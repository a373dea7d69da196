// A collection read apart from the window's main thread and sent back a part of its requests at a time: one
// message holding ten thousand requests, or one JSON.parse of them, keeps the page from drawing for too long.
import { readChannel, type Channel } from '../bridge/bridge';
import type { Collection, Request } from '../core/types';

export type CollectionJob = { id: number; channel: Channel };

export type CollectionPart =
  | { id: number; requests: Request[] }
  /** The last message: the collection with `requests` empty when it had any (they came in the parts). */
  | { id: number; collection: Collection }
  | { id: number; error: string };

export const REQUESTS_PER_PART = 250;

/** Reads the channel's text, parses it and posts it in parts; a failure is the job's last message. */
export async function answerCollectionJob(job: CollectionJob, post: (part: CollectionPart) => void): Promise<void> {
  try {
    const collection = JSON.parse(await readChannel(job.channel)) as Collection;
    const requests = collection.requests;
    if (requests) {
      for (let at = 0; at < requests.length; at += REQUESTS_PER_PART) {
        post({ id: job.id, requests: requests.slice(at, at + REQUESTS_PER_PART) });
      }
      collection.requests = [];
    }
    post({ id: job.id, collection });
  } catch (e) {
    post({ id: job.id, error: e instanceof Error ? e.message : String(e) });
  }
}

/** Puts the parts back together, in the order they came. */
export class CollectionAssembly {
  #parts: Request[][] = [];

  add(part: Request[]): void {
    this.#parts.push(part);
  }

  finish(collection: Collection): Collection {
    if (collection.requests) collection.requests = this.#parts.flat();
    return collection;
  }
}
