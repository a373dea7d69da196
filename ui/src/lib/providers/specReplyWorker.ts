// Reads resolve_spec's answers off the window's main thread, fetching a handed-off one first.
import { fetchHandoff, type Handoff } from '../bridge/bridge';
import { readSpecReply, type SpecReply } from './specReply';

export type SpecReplyResult = { id: number; reply: SpecReply } | { id: number; error: string };
export type SpecReplyJob = { id: number; text: string } | { id: number; handoff: Handoff };

self.onmessage = async (e: MessageEvent<SpecReplyJob>) => {
  const job = e.data;
  let result: SpecReplyResult;
  try {
    const text = 'handoff' in job ? await fetchHandoff(job.handoff) : job.text;
    result = { id: job.id, reply: readSpecReply(text) };
  } catch (err) {
    result = { id: job.id, error: err instanceof Error ? err.message : String(err) };
  }
  self.postMessage(result);
};
