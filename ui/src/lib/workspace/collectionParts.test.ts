import { afterEach, describe, expect, it, vi } from 'vitest';
import { CHANNEL_NEXT } from '../bridge/bridge';
import type { Collection } from '../core/types';
import { answerCollectionJob, CollectionAssembly, REQUESTS_PER_PART, type CollectionPart } from './collectionParts';

/** Serves a text as the core's channel does: in parts, each naming where the next starts. */
function serveChannel(text: string, piece: number): void {
  vi.stubGlobal('fetch', async (address: string) => {
    const at = Number(address.slice(address.lastIndexOf('/') + 1));
    const end = Math.min(text.length, at + piece);
    const headers: Record<string, string> = end < text.length ? { [CHANNEL_NEXT]: String(end) } : {};
    return new Response(text.slice(at, end), { headers });
  });
}

async function readApart(collection: Collection): Promise<{ parts: CollectionPart[]; read: Collection }> {
  const text = JSON.stringify(collection);
  serveChannel(text, 1000);
  const parts: CollectionPart[] = [];
  await answerCollectionJob({ id: 7, channel: { url: 'app://localhost/_channel/t', bytes: text.length } }, (p) =>
    parts.push(p),
  );
  const assembly = new CollectionAssembly();
  for (const part of parts.slice(0, -1)) if ('requests' in part) assembly.add(part.requests);
  const last = parts.at(-1)!;
  if (!('collection' in last)) throw new Error(JSON.stringify(last));
  return { parts, read: assembly.finish(last.collection) };
}

describe('a collection read apart', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['many requests', 2 * REQUESTS_PER_PART + 1, 4],
    ['one part exactly', REQUESTS_PER_PART, 2],
    ['an empty list', 0, 1],
  ])('%s: the requests come back whole and in order', async (_, count, messages) => {
    const collection: Collection = {
      formatVersion: 1,
      name: 'big',
      requests: Array.from({ length: count }, (_, i) => ({
        name: `r ${i}`,
        protocol: 'http',
        method: 'GET',
        url: `http://h/${i}`,
      })),
      environments: [{ name: 'local', variables: { a: '1' } }],
    };
    const { parts, read } = await readApart(collection);
    expect(read).toEqual(collection);
    expect(parts).toHaveLength(messages);
    expect(parts.every((p) => p.id === 7)).toBe(true);
  });

  it('leaves out a request list the document does not have', async () => {
    const { read } = await readApart({ formatVersion: 1, name: 'empty' });
    expect(read).toEqual({ formatVersion: 1, name: 'empty' });
  });

  it('ends with the failure when the text cannot be read', async () => {
    vi.stubGlobal('fetch', async () => new Response('gone', { status: 404 }));
    const parts: CollectionPart[] = [];
    await answerCollectionJob({ id: 1, channel: { url: 'app://localhost/_channel/x', bytes: 5 } }, (p) =>
      parts.push(p),
    );
    expect(parts).toEqual([{ id: 1, error: expect.stringContaining('status 404') }]);
  });
});
