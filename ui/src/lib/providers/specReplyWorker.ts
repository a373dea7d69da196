// Reads resolve_spec's answers off the window's main thread, fetching a handed-off one first, and keeps the
// documents of the descriptions shown (see specDocuments.ts).
import { fetchHandoff } from '../bridge/bridge';
import { readSpecReply } from './specReply';
import { SpecDocuments } from './specDocuments';
import { answerRead, answerSpecJob, type SpecJob, type SpecResult } from './specJobs';

const documents = new SpecDocuments();

self.onmessage = async (e: MessageEvent<SpecJob>) => {
  const job = e.data;
  const post = (result: SpecResult) => self.postMessage(result);
  try {
    if ('read' in job) {
      const text = 'handoff' in job.read ? await fetchHandoff(job.read.handoff) : job.read.text;
      answerRead(job.id, readSpecReply(text), documents, post);
    } else {
      answerSpecJob(job, documents, post);
    }
  } catch (err) {
    post({ id: job.id, error: err instanceof Error ? err.message : String(err) });
  }
};
