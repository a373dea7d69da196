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

/** Text of a failure as the user sees it: an Error's message, anything else through String(). */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return String(e);
}

async function post(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const ipc = handler();
  if (!ipc) throw new Error(BRIDGE_MISSING);
  try {
    return await ipc.postMessage(JSON.stringify({ cmd, args }));
  } catch (e) {
    throw new Error(errorText(e));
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
