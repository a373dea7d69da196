import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CoreError,
  errorKind,
  CHANNEL_NEXT,
  channelOf,
  channelOfText,
  channelParts,
  invoke,
  readChannel,
  service,
} from './bridge';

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

describe('channelOf', () => {
  const channel = { url: 'app://localhost/_channel/00ff', bytes: 200000 };
  const stream = { url: channel.url, bytes: null };
  it.each([
    ['a reference', { channel }, channel],
    ['the reference of a stream, its length unknown', { channel: stream }, stream],
    ['a response', { status: 200, headers: {}, body: '{"channel":1}', duration_ms: 3 }, null],
    ['a reference without its size', { channel: { url: channel.url } }, null],
    ['a reference beside other keys', { channel, status: 200 }, null],
    ['an array', [{ channel }], null],
    ['null', null, null],
  ])('reads %s', (_n, value, expected) => {
    expect(channelOf(value)).toEqual(expected);
    expect(channelOfText(JSON.stringify(value))).toEqual(expected);
  });

  it('never parses a long text', () => {
    const long = JSON.stringify({ channel: { ...channel, url: channel.url + 'x'.repeat(2000) } });
    expect(channelOfText(long)).toBeNull();
  });

  it.each([
    ['a body through a channel', { status: 200, headers: {}, body: { channel }, duration_ms: 3 }, channel, null],
    ['a whole result', { channel }, null, channel],
    ['an inline body', { status: 200, headers: {}, body: 'x', duration_ms: 3 }, null, null],
  ])('tells %s of send_request apart', (_n, reply, body, whole) => {
    expect(channelOf((reply as { body?: unknown }).body)).toEqual(body);
    expect(channelOf(reply)).toEqual(whole);
  });
});

describe('channelParts', () => {
  const url = 'app://localhost/_channel/00ff';

  /** Serves parts as the core does, each once and in order; logs what was asked for. */
  function serve(pieces: string[], log: string[], refuse?: number): void {
    const starts = pieces.map((_p, i) => new TextEncoder().encode(pieces.slice(0, i).join('')).length);
    vi.stubGlobal('fetch', (address: string) => {
      const at = Number(address.slice(url.length + 1));
      log.push(`ask ${at}`);
      const i = starts.indexOf(at);
      if (i < 0 || i === refuse) return Promise.resolve(new Response(null, { status: 404 }));
      const headers: Record<string, string> = i + 1 < pieces.length ? { [CHANNEL_NEXT]: String(starts[i + 1]) } : {};
      return Promise.resolve(new Response(pieces[i], { headers }));
    });
  }

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    ['one piece', ['{"a":1}']],
    ['an empty text', ['']],
    ['pieces of many-byte characters', ['caf\u00e9 ', '\u{1F600}', ' \u00e9\u00e9']],
  ])('reads %s whole, asking for each piece where the last one ended', async (_n, pieces) => {
    const log: string[] = [];
    serve(pieces, log);
    expect(await readChannel({ url, bytes: null })).toBe(pieces.join(''));
    const offsets = pieces.map((_p, i) => `ask ${new TextEncoder().encode(pieces.slice(0, i).join('')).length}`);
    expect(log).toEqual(offsets);
  });

  it('asks for the next piece while the caller handles one, and never for two ahead', async () => {
    const log: string[] = [];
    serve(['ab', 'cd', 'ef'], log);
    for await (const text of channelParts(url)) {
      await Promise.resolve();
      log.push(`got ${text}`);
    }
    expect(log).toEqual(['ask 0', 'ask 2', 'got ab', 'ask 4', 'got cd', 'got ef']);
  });

  it('fails when a piece is refused', async () => {
    serve(['ab', 'cd'], [], 1);
    const failed = await readChannel({ url, bytes: null }).catch((e: unknown) => e);
    expect(failed).toBeInstanceOf(CoreError);
    expect((failed as CoreError).message).toContain('status 404');
  });
});
