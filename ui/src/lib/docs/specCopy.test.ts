import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resolvedEndpoint } from '../../test/endpoints';
import type { ResolvedEndpoint } from '../core/types';
import { SpecCopy } from './specCopy.svelte';
import { specSubset } from '../providers/specSubset';

// A ticked endpoint of DOC.
const at = (path: string) => [resolvedEndpoint({ name: '', method: 'GET', url: `{{baseUrl}}${path}` }, { path })];

const DOC = { openapi: '3.0.0', paths: { '/a': { get: { summary: 'A' } }, '/b': { get: {} } } };
// Where the document is kept, the subset is made apart: the copy waits for it.
const fromDoc = async (ticked: ResolvedEndpoint[]) => specSubset(DOC, ticked);
const fromDocNow = (ticked: ResolvedEndpoint[]) => specSubset(DOC, ticked);

describe('SpecCopy', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('writes the subset indented by two spaces, says so, and returns to idle after 1500 ms', async () => {
    const written: string[] = [];
    let calls = 0;
    const copy = new SpecCopy(async (t) => {
      calls++;
      written.push(await t);
    });
    const done = copy.copy(fromDoc, at('/a'));
    // The clipboard is asked within the press, before the subset made apart is ready.
    expect([calls, written]).toEqual([1, []]);
    await done;
    expect(written).toEqual([
      JSON.stringify({ openapi: '3.0.0', paths: { '/a': { get: { summary: 'A' } } } }, null, 2),
    ]);
    expect([copy.state, copy.error]).toEqual(['copied', null]);
    vi.advanceTimersByTime(1499);
    expect(copy.state).toBe('copied');
    vi.advanceTimersByTime(1);
    expect(copy.state).toBe('idle');
  });

  it.each([
    ['ticked endpoints that are gone', async () => {}, at('/gone'), 'the selected endpoints no longer match the spec'],
    [
      'a refused clipboard',
      async () => {
        throw new Error('Clipboard access denied');
      },
      at('/a'),
      'Clipboard access denied',
    ],
    [
      'a failure that is not an Error',
      async () => {
        throw 'no';
      },
      at('/a'),
      'no',
    ],
  ])('%s show the message for 5 s', async (_name, write, ids, message) => {
    const copy = new SpecCopy(write);
    await copy.copy(fromDoc, ids);
    expect([copy.state, copy.error]).toEqual(['error', message]);
    vi.advanceTimersByTime(4999);
    expect(copy.state).toBe('error');
    vi.advanceTimersByTime(1);
    expect([copy.state, copy.error]).toEqual(['idle', null]);
  });

  it('ignores a press without a document or while busy, and a new copy restarts the reset', async () => {
    let release: () => void = () => {};
    const writes: string[] = [];
    const copy = new SpecCopy(
      (t) =>
        new Promise((resolve) => {
          void Promise.resolve(t).then((text) => writes.push(text));
          release = resolve;
        }),
    );
    await copy.copy(null, at('/a'));
    expect(copy.state).toBe('idle');
    const first = copy.copy(fromDocNow, at('/a'));
    expect(copy.state).toBe('busy');
    await copy.copy(fromDocNow, at('/b'));
    expect(writes).toHaveLength(1);
    release();
    await first;
    vi.advanceTimersByTime(1000);
    const second = copy.copy(fromDocNow, at('/b'));
    release();
    await second;
    vi.advanceTimersByTime(1000);
    expect(copy.state).toBe('copied');
    vi.advanceTimersByTime(500);
    expect(copy.state).toBe('idle');
  });
});
