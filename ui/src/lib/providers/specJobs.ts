// What the spec-reply worker is asked and answers; the same answers are given in place where there is no worker.
import { readChannel, type Channel } from '../bridge/bridge';
import type { JsonValue, ResolvedEndpoint } from '../core/types';
import { readSpecReply, type SpecReply } from './specReply';
import type { SpecDocuments, TickedEndpoint } from './specDocuments';

/** A text as given, or the channel of one, read where the job is done. */
export type TextSource = { text: string } | { channel: Channel };

export type SpecJob =
  | { id: number; read: TextSource }
  | { id: number; adopt: number; key: string }
  | { id: number; drop: number }
  | { id: number; hold: string; source: TextSource }
  | { id: number; has: string }
  | { id: number; forget: string }
  | { id: number; subset: string; ticked: TickedEndpoint[] }
  | { id: number; documentOf: string };

export type SpecResult =
  | { id: number; part: ResolvedEndpoint[] }
  | { id: number; reply: SpecReply }
  | { id: number; value: JsonValue | string | boolean | null }
  | { id: number; error: string };

// Endpoints cross to the main thread a few at a time: one message holding tens of thousands of them takes the
// main thread a second to receive.
export const ENDPOINTS_PER_PART = 100;

/**
 * Answers a read reply: its endpoints in parts, then the rest. The document stays here, held for the read until
 * it is adopted or dropped; its text goes along only when the core did not put it in a channel for the cache.
 */
export function answerRead(id: number, reply: SpecReply, documents: SpecDocuments, post: (r: SpecResult) => void) {
  if (!reply.unchanged) documents.readDone(id, reply.documentText);
  const endpoints = reply.spec?.endpoints ?? [];
  for (let at = 0; at < endpoints.length; at += ENDPOINTS_PER_PART) {
    post({ id, part: endpoints.slice(at, at + ENDPOINTS_PER_PART) });
  }
  const spec = reply.spec && { tags: reply.spec.tags, endpoints: [] };
  const documentText = reply.documentChannel ? null : reply.documentText;
  post({ id, reply: { ...reply, spec, documentText } });
}

/** Answers every job but a read or a hold; jobs without an answer post nothing. */
export function answerSpecJob(job: SpecJob, documents: SpecDocuments, post: (r: SpecResult) => void) {
  if ('adopt' in job) documents.adopt(job.adopt, job.key);
  else if ('drop' in job) documents.drop(job.drop);
  else if ('has' in job) post({ id: job.id, value: documents.has(job.has) });
  else if ('forget' in job) documents.forget(job.forget);
  else if ('subset' in job) post({ id: job.id, value: documents.subset(job.subset, job.ticked) });
  else if ('documentOf' in job) post({ id: job.id, value: documents.text(job.documentOf) });
}

/** Answers any job, fetching the texts it names first; a failure is the job's answer. */
export async function answerJob(job: SpecJob, documents: SpecDocuments, post: (r: SpecResult) => void) {
  const textOf = (source: TextSource) => ('channel' in source ? readChannel(source.channel) : source.text);
  try {
    if ('read' in job) {
      answerRead(job.id, readSpecReply(await textOf(job.read)), documents, post);
    } else if ('hold' in job) {
      documents.hold(job.hold, await textOf(job.source));
      post({ id: job.id, value: null });
    } else {
      answerSpecJob(job, documents, post);
    }
  } catch (e) {
    post({ id: job.id, error: e instanceof Error ? e.message : String(e) });
  }
}
