// Hands export files to the converting worker, one answer per file.
import { answerConvert, type ConvertAnswer, type ConvertJob, type Converted } from './convertJob';
import { ImportError } from './convert';

let worker: Worker | null | undefined;
let nextId = 0;
const pending = new Map<number, (answer: ConvertAnswer) => void>();

function started(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  worker = new Worker(new URL('./convertWorker.ts', import.meta.url), { type: 'module' });
  worker.onmessage = (e: MessageEvent<ConvertAnswer>) => {
    pending.get(e.data.id)?.(e.data);
    pending.delete(e.data.id);
  };
  // A worker that died answers nothing more: its files fail rather than keep the import busy for good.
  worker.onerror = (e) => {
    for (const [id, done] of pending) done({ id, error: `Import failed: ${e.message}`, importError: false });
    pending.clear();
  };
  return worker;
}

/** Converts an export file's text into the call that writes it to `dir` as a new collection. */
export async function convertApart(source: ConvertJob['source'], fileName: string, dir: string): Promise<Converted> {
  const job = { id: ++nextId, source, fileName, dir };
  const w = started();
  const answer = w
    ? await new Promise<ConvertAnswer>((resolve) => {
        pending.set(job.id, resolve);
        w.postMessage(job);
      })
    : await answerConvert(job);
  if ('converted' in answer) return answer.converted;
  throw answer.importError ? new ImportError(answer.error) : new Error(answer.error);
}
