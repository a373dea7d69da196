import { afterEach, describe, expect, it } from 'vitest';
import { CoreError, errorKind, handoffOf, handoffOfText, invoke, service } from './bridge';

function installIpc(postMessage: (message: string) => Promise<unknown>): void {
  Object.defineProperty(globalThis, 'window', {
    value: { webkit: { messageHandlers: { ipc: { postMessage } } } },
    configurable: true,
    writable: true,
  });
}

afterEach(() => {
  Reflect.deleteProperty(globalThis, 'window');
});

describe('invoke', () => {
  it.each([
    [
      'a command error',
      '{"kind":"not_found","message":"cannot read /w/a.yaml: No such file or directory"}',
      'not_found',
      'cannot read /w/a.yaml: No such file or directory',
    ],
    [
      'a message that is JSON itself',
      JSON.stringify({ kind: 'parse', message: '{"kind":"io"}' }),
      'parse',
      '{"kind":"io"}',
    ],
    ['an unknown kind', '{"kind":"later","message":"x"}', 'other', 'x'],
    ['a plain text', 'the call was dropped', 'other', 'the call was dropped'],
  ])('rejects %s with a CoreError whose message is the exact text', async (_n, rejection, kind, message) => {
    installIpc(() => Promise.reject(new Error(rejection)));
    const failed = await invoke('read_collection', { path: '/w/a.yaml' }).catch((e: unknown) => e);
    expect(failed).toBeInstanceOf(Error);
    expect(failed).toBeInstanceOf(CoreError);
    expect((failed as CoreError).message).toBe(message);
    expect(errorKind(failed)).toBe(kind);
  });

  it('sends one JSON text and parses the JSON text of the reply', async () => {
    const sent: string[] = [];
    installIpc((m) => (sent.push(m), Promise.resolve('{"a":[1,2]}')));
    expect(await service('store.get', { path: 's.json', key: 'k' })).toEqual({ a: [1, 2] });
    expect(JSON.parse(sent[0])).toEqual({ cmd: 'store.get', args: { path: 's.json', key: 'k' } });
  });

  it('fails with kind other when there is no core', async () => {
    const failed = await invoke('list_collections', { dir: '/' }).catch((e: unknown) => e);
    expect(errorKind(failed)).toBe('other');
  });
});

describe('handoffOf', () => {
  const record = { url: 'app://localhost/_handoff/00ff', bytes: 200000 };
  it.each([
    ['a record', { handoff: record }, record],
    ['a response', { status: 200, headers: {}, body: '{"handoff":1}', duration_ms: 3 }, null],
    ['a record without its size', { handoff: { url: record.url } }, null],
    ['an array', [{ handoff: record }], null],
    ['null', null, null],
  ])('reads %s', (_n, reply, expected) => {
    expect(handoffOf(reply)).toEqual(expected);
    expect(handoffOfText(JSON.stringify(reply))).toEqual(expected);
  });

  it('never parses a long text', () => {
    const long = JSON.stringify({ handoff: { ...record, url: record.url + 'x'.repeat(2000) } });
    expect(handoffOfText(long)).toBeNull();
  });
});
