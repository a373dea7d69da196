// The one door to the native side. Every call crosses as JSON text and comes back as JSON text: large replies
// are far cheaper as strings than as structured values.

import {
  ERROR_KINDS,
  type BridgeArgs,
  type CoreCommands,
  type ErrorKind,
  type Channel,
  type ChannelRef,
  type ServiceCalls,
} from './contract';

interface IpcHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  }
}

export const BRIDGE_MISSING = 'The Corvane core is not reachable from this window.';

function handler(): IpcHandler | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.webkit?.messageHandlers?.ipc;
}

export function bridgeAvailable(): boolean {
  return handler() !== undefined;
}

export { ERROR_KINDS, type ErrorKind } from './contract';

/** A failed call: `message` is the text to show as it is, `kind` what the interface may act on. */
export class CoreError extends Error {
  constructor(
    message: string,
    readonly kind: ErrorKind,
  ) {
    super(message);
    this.name = 'CoreError';
  }
}

/** The kind of any failure: a CoreError's own, 'other' for everything else. */
export function errorKind(e: unknown): ErrorKind {
  return e instanceof CoreError ? e.kind : 'other';
}

function isErrorKind(value: unknown): value is ErrorKind {
  return typeof value === 'string' && (ERROR_KINDS as readonly string[]).includes(value);
}

/** The native side rejects with {"kind","message"} as the error's text; anything else is a plain text. */
export function decodeRejection(e: unknown): CoreError {
  const text = errorText(e);
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === 'object') {
      const { kind, message } = parsed as { kind?: unknown; message?: unknown };
      if (typeof message === 'string') return new CoreError(message, isErrorKind(kind) ? kind : 'other');
    }
  } catch {
    // not JSON: an older or foreign rejection, shown as it came
  }
  return new CoreError(text, 'other');
}

/** Text of a failure as the user sees it: an Error's message, anything else through String(). */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return String(e);
}

async function postText(message: string): Promise<unknown> {
  const ipc = handler();
  if (!ipc) throw new CoreError(BRIDGE_MISSING, 'other');
  try {
    return await ipc.postMessage(message);
  } catch (e) {
    throw decodeRejection(e);
  }
}

function post(cmd: string, args: object): Promise<unknown> {
  return postText(JSON.stringify({ cmd, args }));
}

function parsed(reply: unknown): unknown {
  if (reply === undefined || reply === null || reply === '') return null;
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}

async function call(cmd: string, args: object): Promise<unknown> {
  return parsed(await post(cmd, args));
}

export type CommandName = keyof CoreCommands;
export type CommandArgs<K extends CommandName> = CoreCommands[K]['args'];
export type CommandResult<K extends CommandName> = CoreCommands[K]['result'];
export type ServiceName = keyof ServiceCalls;
export type ServiceArgs<K extends ServiceName> = ServiceCalls[K]['args'];
export type ServiceResult<K extends ServiceName> = ServiceCalls[K]['result'];

/** Calls one of the core's commands with one object of arguments; names, arguments and results come from the contract. */
export async function invoke<K extends CommandName>(
  command: K,
  args: CommandArgs<K> & BridgeArgs,
): Promise<CommandResult<K>> {
  return (await call(command, args)) as CommandResult<K>;
}

/**
 * Same, with the arguments as the JSON text of the object (made where it took no time from the page, such as a
 * worker): a large argument need not be serialized on the main thread.
 */
export async function invokeSerialized<K extends CommandName>(args: SerializedArgs<K>): Promise<CommandResult<K>> {
  return parsed(await postText(`{"cmd":${JSON.stringify(args.command)},"args":${args.text}}`)) as CommandResult<K>;
}

/** The JSON text of a command's arguments; made by serializeArgs so that it is checked against the contract. */
export interface SerializedArgs<K extends CommandName> {
  command: K;
  text: string;
}

export function serializeArgs<K extends CommandName>(command: K, args: CommandArgs<K> & BridgeArgs): SerializedArgs<K> {
  return { command, text: JSON.stringify(args) };
}

/** Same, with the result as the JSON text it came as, for results too large to parse on the main thread. */
export async function invokeText<K extends CommandName>(
  command: K,
  args: CommandArgs<K> & BridgeArgs,
): Promise<string> {
  const reply = await post(command, args);
  return typeof reply === 'string' ? reply : JSON.stringify(reply ?? null);
}

export type { Channel, ChannelRef };

/** The channel a value stands for ({channel: {url, bytes}}: a reply, a body, a document, a column), or null. */
export function channelOf(value: unknown): Channel | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const keys = Object.keys(value);
  if (keys.length !== 1 || keys[0] !== 'channel') return null;
  const c = (value as { channel?: unknown }).channel;
  if (!c || typeof c !== 'object') return null;
  const { url, bytes } = c as { url?: unknown; bytes?: unknown };
  return typeof url === 'string' && (typeof bytes === 'number' || bytes === null) ? { url, bytes } : null;
}

/** Same, for a reply kept as text: only a short text can be a reference, so a large one is never parsed here. */
export function channelOfText(text: string): Channel | null {
  if (text.length > 1024 || !text.startsWith('{"channel":')) return null;
  try {
    return channelOf(JSON.parse(text));
  } catch {
    return null;
  }
}

/** Response header of a channel's part that is not the last: the byte offset of the next part. */
export const CHANNEL_NEXT = 'Corvane-Channel-Next';

interface ChannelPart {
  text: string;
  /** Where the next part starts, or null after the last. */
  next: number | null;
}

async function channelPart(url: string, at: number, signal?: AbortSignal): Promise<ChannelPart> {
  const response = await fetch(`${url}/${at}`, { signal });
  if (!response.ok) throw new CoreError(`the result could not be read (status ${response.status})`, 'other');
  const next = response.headers.get(CHANNEL_NEXT);
  return { text: await response.text(), next: next === null ? null : Number(next) };
}

/**
 * The parts of a channel, in order, as the core writes them; it can be read once. A part is at most about a
 * megabyte, each whole UTF-8: the page's main thread relays each part to the reader and would otherwise take up
 * to 600 of WebKit's 8 KB messages in one task. The next part is asked for while the caller handles one, so at
 * most one is on its way; for a stream, that request waits until the core has written more. Works in workers.
 */
export async function* channelParts(url: string, signal?: AbortSignal): AsyncGenerator<string, void, undefined> {
  let part: Promise<ChannelPart> | null = channelPart(url, 0, signal);
  while (part) {
    const { text, next }: ChannelPart = await part;
    part = next === null ? null : channelPart(url, next, signal);
    // An abandoned read must not leave a failure unhandled.
    part?.catch(() => undefined);
    yield text;
  }
}

/** Reads a channel's text (a JSON result, or a raw body) whole; it can be read once. Works in workers. */
export async function readChannel(channel: Channel): Promise<string> {
  const parts: string[] = [];
  for await (const text of channelParts(channel.url)) parts.push(text);
  return parts.join('');
}

/** Calls an operation of a platform service ("service.operation"). */
export async function service<K extends ServiceName>(name: K, args: ServiceArgs<K>): Promise<ServiceResult<K>> {
  return (await call(name, args)) as ServiceResult<K>;
}

/** Opens a handle on first use and keeps it; a failed open is retried on the next use. */
export function lazyHandle<T>(open: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | undefined;
  return () => {
    if (!pending) {
      pending = open();
      pending.catch(() => (pending = undefined));
    }
    return pending;
  };
}
