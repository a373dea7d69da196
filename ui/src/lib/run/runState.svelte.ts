import type { Request } from '../core/types';
import type { ShownResponse } from './body.svelte';
import type { ProgressLine } from './progress';

// Answers any GET with a description of the request it received.
export const SCRATCH_URL = 'https://httpbin.org/get';

export function scratchRequest(): Request {
  return { name: 'Scratch', protocol: 'http', method: 'GET', url: SCRATCH_URL, headers: {} };
}

export type ResponseTab = 'body' | 'raw' | 'headers';

// The outcome of the last send and whether the response panel shows it.
class RunState {
  response = $state.raw<ShownResponse | null>(null);
  error = $state<string | null>(null);
  /** Why the last successful send is missing from the history, when recording it failed. */
  notSaved = $state<string | null>(null);
  /** The response tab the user chose last; it stays chosen across sends. */
  tab = $state<ResponseTab>('body');
  loading = $state(false);
  /** The response on show is a stream still arriving: Cancel stops it and keeps what came. */
  streaming = $state(false);
  /** How far the send in flight has come, once it has taken a while; null otherwise. */
  progress = $state.raw<ProgressLine | null>(null);
  /** The last send was cancelled by the user: neither a response nor a failure. */
  cancelled = $state(false);
  /** The last send skipped the check of the server's certificate. */
  insecure = $state(false);
  /** Where the last send's body went instead of the panel ("Send and Save to File…"), once it is whole. */
  saved = $state<{ path: string; bytes: number } | null>(null);
  /** The file a send in flight writes its body to. */
  savingTo = $state<string | null>(null);
  /** How far the body of a send to a file has got: the bytes on disk. */
  saveProgress = $state<{ bytes: number; total: number | null } | null>(null);
  /** The last send failed because its body was over the maximum size: it can be sent to a file instead. */
  tooLarge = $state(false);
  /** The core's name of the send in flight, to cancel it by. */
  callId: string | null = null;
  panelOpen = $state(false);
  scratch = $state<Request>(scratchRequest());

  togglePanel(): void {
    this.panelOpen = !this.panelOpen;
  }

  closePanel(): void {
    this.panelOpen = false;
  }
}

export const runState = new RunState();
