// Reads resolve_spec's answers off the window's main thread, reading one that came through a channel first, and keeps the
// documents of the descriptions shown (see specDocuments.ts).
import { SpecDocuments } from './specDocuments';
import { answerJob, type SpecJob, type SpecResult } from './specJobs';

const documents = new SpecDocuments();

self.onmessage = (e: MessageEvent<SpecJob>) =>
  answerJob(e.data, documents, (result: SpecResult) => self.postMessage(result));
