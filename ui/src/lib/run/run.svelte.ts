import { oauthTokens } from '../auth/tokens.svelte';
import { toast } from 'svelte-sonner';
import { channelOf, errorKind, errorText } from '../bridge/bridge';
import type { ChannelRef, RequestProgressEvent } from '../bridge/contract';
import { pickSaveFile, writePickedFile } from '../bridge/dialog';
import { listen } from '../bridge/events';
import { cancelCall, REQUEST_PROGRESS_EVENT, sendRequestLarge, type SendRequestArgs } from '../core/commands';
import type { AuthProvider, SendResponse, Request } from '../core/types';
import { cookies } from '../cookies/cookies.svelte';
import { recordRun } from '../history/history';
import { network } from '../network/network.svelte';
import { randomUuid } from '../core/uuid';
import { activeDoc } from '../providers/activeDoc.svelte';
import { tabs } from '../tabs/tabs.svelte';
import { credentialValues } from '../workspace/secrets';
import { workspace } from '../workspace/workspace.svelte';
import { responseBody, type ShownResponse } from './body.svelte';
import { bodyFileName } from '../core/format';
import { ProgressMeter } from './progress';
import { runState } from './runState.svelte';

let meter = new ProgressMeter();
let progressHeard: Promise<unknown> | null = null;

/** Listens, once, to the core's progress reports; those of the send in flight update the panel. */
function hearProgress(): void {
  progressHeard ??= listen<RequestProgressEvent>(REQUEST_PROGRESS_EVENT, (e) => {
    if (e.payload.callId !== runState.callId) return;
    meter.add(e.payload);
    runState.progress = meter.line();
  }).catch(() => {
    // without the events a send only shows no progress
  });
}

/**
 * What crosses to `send_request`: name and protocol stay behind; placeholders are the core's to fill, and so is
 * signing in: a request that names a provider takes the providers of its collection along.
 */
export function sendRequestArgs(
  request: Request,
  envVariables: Record<string, string>,
  authProviders: AuthProvider[] = [],
  authScope: string | null = null,
): SendRequestArgs {
  const body = request.body;
  const args: SendRequestArgs = {
    method: request.method,
    url: request.url,
    query: { ...(request.query ?? {}) },
    headers: { ...(request.headers ?? {}) },
    body: body ? { contentType: body.contentType, content: body.content } : null,
    envVariables: { ...envVariables },
  };
  if (request.auth) {
    args.auth = { provider: request.auth.provider };
    args.authProviders = authProviders.map((p) => ({ ...p }));
    // OAuth 2 tokens are kept per collection: the same one as its pipeline runs and the Auth tab.
    if (authScope !== null) args.authScope = authScope;
  }
  return args;
}

export type RunRecorder = (
  name: string,
  method: string,
  url: string,
  response: ShownResponse,
  masked?: readonly string[],
) => Promise<void>;
let record: RunRecorder = recordRun;

/** Where successful sends are recorded: the run history, or what a test without a database gives. */
export function setRunRecorder(recorder: RunRecorder): void {
  record = recorder;
}

// Everything a successful send leads to. The recording is awaited; when it fails the send still succeeded, so
// the response is shown as such and a warning says that the run is missing from the history.
async function completeRun(request: Request, response: ShownResponse, masked: readonly string[]): Promise<void> {
  runState.response = response;
  if (typeof response.body === 'string') responseBody.show(response.body);
  try {
    await record(request.name || request.url, request.method, request.url, response, masked);
  } catch (e) {
    runState.notSaved = errorText(e);
    toast.warning('The run was not saved to the history', { description: runState.notSaved });
  }
}

/** The response of a send_request reply; a body or a result that came through a channel is read off the main thread. */
function receive(reply: SendResponse | ChannelRef): Promise<ShownResponse> | ShownResponse {
  const whole = channelOf(reply);
  if (whole) return responseBody.receiveChannel(whole);
  const { body, ...head } = reply as SendResponse;
  const channel = channelOf(body);
  if (!channel) return reply as ShownResponse;
  return responseBody.receiveChannel(channel, head);
}

/** Follows the progress events of the send to a file named callId while it runs; the returned function stops. */
function followProgress(callId: string): () => void {
  let stop: (() => Promise<void>) | null = null;
  let stopped = false;
  void listen<RequestProgressEvent>(REQUEST_PROGRESS_EVENT, (e) => {
    // Until the first bytes are on disk there is nothing to tell.
    if (e.payload.callId === callId && runState.callId === callId && e.payload.received > 0)
      runState.saveProgress = { bytes: e.payload.received, total: e.payload.receiveTotal };
  }).then((s) => {
    if (stopped) void s().catch(() => {});
    else stop = s;
  });
  return () => {
    stopped = true;
    if (stop) void stop().catch(() => {});
  };
}

/**
 * The one send flow. A call while a send is in flight, or for a blank URL, is dropped: there is no queue. Whatever
 * the core says about a send that was cancelled meanwhile is dropped too. With saveTo the body goes straight to that
 * file, never to the page.
 */
export async function runRequest(request: Request | undefined | null, saveTo?: string): Promise<void> {
  if (!request || request.url.trim() === '' || runState.loading) return;
  const verifyTls = network.verifies(tabs.active?.id);
  const vars = workspace.envVariables;
  const target = request.url.replace(/\{\{([^{}]*)\}\}/g, (whole, name: string) => vars[name] ?? whole);
  // A passphrase the user declined to give sends nothing. Without a question the send starts at once.
  const ask = network.passphraseToAsk(target);
  if (ask && (!(await network.askPassphrase(ask)) || runState.loading)) return;
  const transfer = network.optionsNow(verifyTls);
  const callId = randomUuid();
  hearProgress();
  meter = new ProgressMeter();
  runState.progress = null;
  runState.callId = callId;
  runState.loading = true;
  runState.cancelled = false;
  runState.error = null;
  runState.notSaved = null;
  runState.response = null;
  runState.saved = null;
  runState.savingTo = saveTo ?? null;
  runState.saveProgress = null;
  runState.tooLarge = false;
  runState.insecure = !verifyTls;
  runState.panelOpen = true;
  responseBody.prepare();
  const stopProgress = saveTo === undefined ? () => {} : followProgress(callId);
  try {
    if (request.auth) oauthTokens.watchDevice();
    const jarOf = workspace.dir ?? '';
    const cookieJar = await cookies.jarFor(jarOf).catch(() => '');
    const secrets = await workspace.secretValues();
    const variables = { ...workspace.envVariables, ...secrets };
    const masked = [...Object.values(secrets), ...credentialValues(request.headers ?? {}, variables)];
    const args = {
      ...sendRequestArgs(
        request,
        variables,
        workspace.collection?.authProviders,
        workspace.collection ? workspace.collectionPath : null,
      ),
      cookieJar,
      callId,
      ...(saveTo === undefined ? {} : { saveTo }),
    };
    const reply = await sendRequestLarge(transfer ? { ...args, network: transfer } : args);
    if (runState.callId !== callId) return;
    const response = await receive(reply);
    if (runState.callId !== callId) return;
    const saved = (reply as { saved?: { path: string; bytes: number } }).saved;
    if (saved) runState.saved = saved;
    if (responseBody.streaming) {
      // Shown from its head on; recorded, with what came, once the server ends it or the user cancels.
      runState.response = response;
      runState.streaming = true;
      await responseBody.whenEnded();
      runState.streaming = false;
      if (runState.callId !== callId) return;
    }
    const jar = (response as { cookieJar?: unknown }).cookieJar;
    if (typeof jar === 'string') await cookies.store(jarOf, jar).catch(() => {});
    await completeRun(request, response, masked);
  } catch (e) {
    if (runState.callId !== callId) return;
    if (errorKind(e) === 'cancelled') runState.cancelled = true;
    else runState.error = errorText(e);
    runState.tooLarge = errorKind(e) === 'too_large' && saveTo === undefined;
  } finally {
    stopProgress();
    if (runState.callId === callId) {
      runState.callId = null;
      runState.loading = false;
      runState.progress = null;
      runState.savingTo = null;
      runState.saveProgress = null;
    }
    // A send may have signed in: the Auth tab shows what the core holds now.
    if (request.auth && workspace.collection && workspace.collectionPath !== null)
      void oauthTokens.settled({ scope: workspace.collectionPath, provider: request.auth.provider }).catch(() => {});
  }
}

/**
 * Stops the send in flight before its response is in: the panel says so at once, the core ends the call, and
 * the call's own answer is dropped, so nothing reaches the history. False when there is nothing to cancel.
 */
export function cancelRun(): boolean {
  const callId = runState.callId;
  if (!runState.loading || callId === null) return false;
  if (runState.streaming) {
    // A stream keeps what arrived: the core ends the transfer and the channel, and the run is recorded.
    cancelCall(callId).catch(() => {});
    return true;
  }
  if (runState.response !== null) return false;
  runState.callId = null;
  runState.loading = false;
  runState.progress = null;
  runState.cancelled = true;
  cancelCall(callId).catch(() => {});
  return true;
}

/** The active tab's request, or the scratch one when the tab stands for no single request. */
export function currentRequest(): Request | undefined {
  const doc = activeDoc.doc;
  if (!doc || doc.kind === 'provider') return runState.scratch;
  return activeDoc.request;
}

export function runCurrent(): Promise<void> {
  return runRequest(currentRequest());
}

/** "Send and Save to File…": asks where, then sends the current request with its body going to that file. */
export async function sendAndSave(request: Request | undefined | null = currentRequest()): Promise<void> {
  if (!request || request.url.trim() === '' || runState.loading) return;
  const path = await pickSaveFile('Send and Save to File', bodyFileName(request), []);
  if (path === undefined) return;
  await runRequest(request, path);
}

/** Whether the response on show has a body that "Save response to file…" can write. */
export function canSaveResponse(): boolean {
  return runState.response !== null && runState.saved === null && !runState.loading;
}

/** "Save response to file…": writes the body on show, as it came (not reformatted), to a file the user picks. */
export async function saveResponse(): Promise<void> {
  if (!canSaveResponse()) return;
  const text = responseBody.rawText();
  const path = await pickSaveFile('Save response to file', bodyFileName(currentRequest()), []);
  if (path === undefined) return;
  try {
    await writePickedFile(path, text);
    toast.success('Response saved', { description: path });
  } catch (e) {
    toast.error('The response was not saved', { description: errorText(e) });
  }
}
