// The one door to the native side. Every call crosses as JSON text and comes back as JSON text: large replies
// are far cheaper as strings than as structured values.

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

/**
 * What went wrong in a failed call, beside its text. Decide on these, never on the wording of a message: system
 * messages are for people and differ between releases.
 */
export const ERROR_KINDS = [
  'not_found', // a file, folder or named item that is not there
  'not_directory', // a file where a folder was expected (a folder to list, or on the way to a path)
  'permission', // the system refused access, or the call is not allowed
  'exists', // something already stands where a new thing was to be made
  'not_regular_file', // a folder, device or pipe where a file was expected
  'too_large', // over a size limit
  'parse', // text that is not valid UTF-8 or not a valid document
  'http_status', // a server answered with an error status where a document was expected
  'network', // the transfer failed: name lookup, connection, TLS, redirects
  'cancelled', // the call was cancelled (cancel_call, or the page that made it went away)
  'invalid_args', // the call's arguments could not be decoded
  'invalid_request', // decoded values that do not make a request: method, URL, header
  'unknown_command', // no command or service of that name
  'io', // any other failure of the system
  'other',
] as const;

export type ErrorKind = (typeof ERROR_KINDS)[number];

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

async function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const ipc = handler();
  if (!ipc) throw new CoreError(BRIDGE_MISSING, 'other');
  try {
    return await ipc.postMessage(JSON.stringify({ cmd, args }));
  } catch (e) {
    throw decodeRejection(e);
  }
}

async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  const reply = await post(cmd, args);
  if (reply === undefined || reply === null || reply === '') return null as T;
  return (typeof reply === 'string' ? JSON.parse(reply) : reply) as T;
}

/** Calls one of the core's commands with one object of arguments. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>(command, args);
}

/** Same, with the result as the JSON text it came as, for results too large to parse on the main thread. */
export async function invokeText(command: string, args: Record<string, unknown> = {}): Promise<string> {
  const reply = await post(command, args);
  return typeof reply === 'string' ? reply : JSON.stringify(reply ?? null);
}

/**
 * A large result that stayed on the native side (calls made with `handoff: true`): its JSON text is served once
 * from `url` to this page, to be read off the main thread rather than cross the bridge.
 */
export interface Handoff {
  url: string;
  bytes: number;
}

/** The handoff record a reply stands for, or null when the reply is the result itself. */
export function handoffOf(reply: unknown): Handoff | null {
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) return null;
  const h = (reply as { handoff?: unknown }).handoff;
  if (!h || typeof h !== 'object') return null;
  const { url, bytes } = h as { url?: unknown; bytes?: unknown };
  return typeof url === 'string' && typeof bytes === 'number' ? { url, bytes } : null;
}

/** Same, for a reply kept as text: only a short text can be a record, so a large one is never parsed here. */
export function handoffOfText(text: string): Handoff | null {
  if (text.length > 1024 || !text.startsWith('{"handoff":')) return null;
  try {
    return handoffOf(JSON.parse(text));
  } catch {
    return null;
  }
}

/** Reads a handed-off result's JSON text; it can be read once. Works in workers. */
export async function fetchHandoff(handoff: Handoff): Promise<string> {
  const response = await fetch(handoff.url);
  if (!response.ok) throw new CoreError(`the result could not be read (status ${response.status})`, 'other');
  return response.text();
}

/** Calls an operation of a platform service ("service.operation"). */
export function service<T = unknown>(name: string, operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>(`${name}.${operation}`, args);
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
