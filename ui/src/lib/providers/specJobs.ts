// What the spec-reply worker is asked and answers; the same answers are given in place where there is no worker.
import type { Handoff } from '../bridge/bridge';
import type { JsonValue, ResolvedEndpoint } from '../core/types';
import type { SpecReply } from './specReply';
import type { SpecDocuments, TickedEndpoint } from './specDocuments';

export type SpecJob =
  | { id: number; read: { text: string } | { handoff: Handoff } }
  | { id: number; adopt: number; key: string }
  | { id: number; drop: number }
  | { id: number; forget: string }
  | { id: number; subset: string; ticked: TickedEndpoint[] }
  | { id: number; documentOf: string };

export type SpecResult =
  | { id: number; part: ResolvedEndpoint[] }
  | { id: number; reply: SpecReply }
  | { id: number; value: JsonValue | string | null }
  | { id: number; error: string };

// Endpoints cross to the main thread a few at a time: one message holding tens of thousands of them takes the
// main thread a second to receive.
export const ENDPOINTS_PER_PART = 100;

/**
 * Answers a read reply: its endpoints in parts, then the rest. The document stays here, held for the read until
 * it is adopted or dropped; its text goes along only when no copy was kept apart for the cache.
 */
export function answerRead(id: number, reply: SpecReply, documents: SpecDocuments, post: (r: SpecResult) => void) {
  if (reply.documentText !== null) documents.readDone(id, reply.documentText);
  const endpoints = reply.spec?.endpoints ?? [];
  for (let at = 0; at < endpoints.length; at += ENDPOINTS_PER_PART) {
    post({ id, part: endpoints.slice(at, at + ENDPOINTS_PER_PART) });
  }
  const spec = reply.spec && { tags: reply.spec.tags, endpoints: [] };
  const documentText = reply.documentHandoff ? null : reply.documentText;
  post({ id, reply: { ...reply, spec, documentText } });
}

/** Answers every job but a read; jobs without an answer post nothing. */
export function answerSpecJob(job: SpecJob, documents: SpecDocuments, post: (r: SpecResult) => void) {
  if ('adopt' in job) documents.adopt(job.adopt, job.key);
  else if ('drop' in job) documents.drop(job.drop);
  else if ('forget' in job) documents.forget(job.forget);
  else if ('subset' in job) post({ id: job.id, value: documents.subset(job.subset, job.ticked) });
  else if ('documentOf' in job) post({ id: job.id, value: documents.text(job.documentOf) });
}
