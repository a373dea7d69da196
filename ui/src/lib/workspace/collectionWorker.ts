// Reads large collections off the window's main thread (see collectionParts.ts).
import { answerCollectionJob, type CollectionJob, type CollectionPart } from './collectionParts';

self.onmessage = (e: MessageEvent<CollectionJob>) =>
  answerCollectionJob(e.data, (part: CollectionPart) => self.postMessage(part));
