import { describe, expect, it } from 'vitest';
import { resolvedEndpoint } from '../../test/endpoints';
import type { ResolvedEndpoint } from '../core/types';
import { SpecDocuments } from './specDocuments';
import { answerJob, answerRead, answerSpecJob, ENDPOINTS_PER_PART, type SpecResult } from './specJobs';
import type { SpecReply } from './specReply';

const endpoint = (i: number): ResolvedEndpoint =>
  resolvedEndpoint({ name: `e${i}`, method: 'GET', url: `{{baseUrl}}/e${i}` }, { path: `/e${i}` });
const doc = (n: number) =>
  JSON.stringify({ paths: Object.fromEntries(Array.from({ length: n }, (_, i) => [`/e${i}`, { get: {} }])) });
const reply = (n: number, kept: boolean): SpecReply => ({
  unchanged: false,
  spec: { tags: [], endpoints: Array.from({ length: n }, (_, i) => endpoint(i)) },
  documentText: kept ? null : doc(n),
  documentChannel: kept ? { url: 'app://localhost/_channel/ab', bytes: 9 } : null,
  validators: {},
});

function run(documents: SpecDocuments, id: number, r: SpecReply): SpecResult[] {
  const out: SpecResult[] = [];
  answerRead(id, r, documents, (x) => out.push(x));
  return out;
}

describe('the spec-reply worker', () => {
  it('sends the endpoints in parts, and the document only when no copy was kept for the cache', () => {
    const cases: [number, boolean, number][] = [
      [0, false, 0],
      [1, true, 1],
      [ENDPOINTS_PER_PART, true, 1],
      [2 * ENDPOINTS_PER_PART + 1, false, 3],
    ];
    for (const [n, kept, parts] of cases) {
      const out = run(new SpecDocuments(), 1, reply(n, kept));
      const sent = out.flatMap((r) => ('part' in r ? r.part : []));
      expect([n, out.length - 1]).toEqual([n, parts]);
      expect(sent.map((e) => e.request.name)).toEqual(reply(n, kept).spec!.endpoints.map((e) => e.request.name));
      const last = out[out.length - 1];
      expect('reply' in last && last.reply.documentText).toBe(kept ? null : doc(n));
      expect('reply' in last && last.reply.spec?.endpoints).toEqual([]);
    }
  });

  it('keeps the document of the read that was adopted, never of one dropped, and forgets it on request', () => {
    const documents = new SpecDocuments();
    const answers: SpecResult[] = [];
    const post = (r: SpecResult) => answers.push(r);
    run(documents, 1, reply(1, false));
    run(documents, 2, reply(2, false));
    answerSpecJob({ id: 3, adopt: 2, key: 'p' }, documents, post);
    // An older read whose answer was dropped leaves the shown document as it is.
    answerSpecJob({ id: 4, drop: 1 }, documents, post);
    answerSpecJob({ id: 5, adopt: 1, key: 'p' }, documents, post);
    answerSpecJob({ id: 6, documentOf: 'p' }, documents, post);
    answerSpecJob({ id: 7, subset: 'p', ticked: [endpoint(1)] }, documents, post);
    answerSpecJob({ id: 8, subset: 'p', ticked: [{ ...endpoint(1), path: '/gone' }] }, documents, post);
    answerSpecJob({ id: 9, forget: 'p' }, documents, post);
    answerSpecJob({ id: 10, documentOf: 'p' }, documents, post);
    expect(answers).toEqual([
      { id: 6, value: doc(2) },
      { id: 7, value: { paths: { '/e1': { get: {} } } } },
      { id: 8, value: null },
      { id: 10, value: null },
    ]);
  });

  it('holds a document read from the cache until a reply without one replaces the description', async () => {
    const documents = new SpecDocuments();
    const answers: SpecResult[] = [];
    const post = (r: SpecResult) => answers.push(r);
    const cases: [string, () => void | Promise<void>, boolean][] = [
      ['nothing yet', () => {}, false],
      ['read from the cache', () => answerJob({ id: 1, hold: 'p', source: { text: doc(1) } }, documents, post), true],
      [
        'a reply that brought its document',
        () => {
          run(documents, 2, reply(2, false));
          answerSpecJob({ id: 3, adopt: 2, key: 'p' }, documents, post);
        },
        true,
      ],
      // The core kept the new document apart: the cached one stood for an older description.
      [
        'a reply whose document was kept apart',
        () => {
          run(documents, 4, reply(3, true));
          answerSpecJob({ id: 5, adopt: 4, key: 'p' }, documents, post);
        },
        false,
      ],
    ];
    for (const [what, step, held] of cases) {
      await step();
      answers.length = 0;
      answerSpecJob({ id: 9, has: 'p' }, documents, post);
      expect([what, answers]).toEqual([what, [{ id: 9, value: held }]]);
    }
    await answerJob({ id: 10, hold: 'p', source: { text: doc(2) } }, documents, post);
    await answerJob({ id: 11, hold: 'p', source: { text: doc(2) } }, documents, post);
    answerSpecJob({ id: 12, subset: 'p', ticked: [endpoint(1)] }, documents, post);
    expect(answers.slice(-3)).toEqual([
      { id: 10, value: null },
      { id: 11, value: null },
      { id: 12, value: { paths: { '/e1': { get: {} } } } },
    ]);
  });
});
