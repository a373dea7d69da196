// Typed calls of the core's commands. Names, arguments and results are checked against the contract
// (contract/bridge.json) through `invoke`.
import { invoke, invokeSerialized, invokeText, type CommandArgs, type SerializedArgs } from '../bridge/bridge';
import type { BridgeArgs, NetworkOptions } from '../bridge/contract';
import type {
  AuthProvider,
  Collection,
  CollectionEntry,
  ChannelRef,
  OAuthTokenState,
  PipelineRunResult,
  PipelineStepBody,
  Request,
  RequestOrigin,
  SaveRequestOutcome,
  SendResponse,
} from '../bridge/contract';

export type {
  OAuthDeviceEvent,
  OAuthTokenState,
  PipelineRunResult,
  PipelineStepsEvent,
  PipelineStepResult,
  ResolvedSpec,
  TagDoc,
} from '../bridge/contract';

export function listCollections(dir: string): Promise<CollectionEntry[]> {
  return invoke('list_collections', { dir });
}

export function readCollection(path: string): Promise<Collection> {
  return invoke('read_collection', { path });
}

export async function writeCollection(path: string, collection: Collection): Promise<void> {
  await invoke('write_collection', { path, collection });
}

export type SavePlacement = 'merge' | 'overwrite' | 'append' | 'insert';

/**
 * Stores one request into the file as it is on disk now: over the entry `origin` names (unless that entry changed
 * since `origin.seen` was read), or as a new entry; every other entry stays as the file holds it.
 */
export function saveCollectionRequest(
  path: string,
  request: Request,
  origin: RequestOrigin | null,
  placement: SavePlacement = 'merge',
): Promise<SaveRequestOutcome> {
  return invoke('save_collection_request', { path, request, origin, placement });
}

/**
 * Writes a new collection file into dir named after stem, never over an existing file; returns its path. The
 * arguments come serialized already (by a worker, for a large collection).
 */
export function createCollectionSerialized(args: SerializedArgs<'create_collection'>): Promise<string> {
  return invokeSerialized(args);
}

export type SendRequestArgs = CommandArgs<'send_request'>;

export function sendRequest(args: SendRequestArgs): Promise<SendResponse> {
  return invoke('send_request', args);
}

/**
 * Same, streamed: the reply comes with the head, the body through a channel as raw text as it arrives (its body is
 * then a ChannelRef whose bytes are null, see channelOf), until the server ends it or the call is cancelled.
 */
export function sendRequestLarge(args: SendRequestArgs): Promise<SendResponse | ChannelRef> {
  return invoke('send_request', { ...args, channel: true, stream: true });
}

/** Sent by the core while a send with a callId goes on: bytes sent and received so far, at most ten times a second. */
export const REQUEST_PROGRESS_EVENT = 'request://progress';

/** Sent by the core when a device-code sign-in starts: the code the user types and where. */
export const OAUTH_DEVICE_EVENT = 'oauth://device';

/** The state of the token the core holds for a provider of the collection at `scope` (its path). */
export function oauthTokenState(authScope: string, provider: string): Promise<OAuthTokenState> {
  return invoke('oauth_token_state', { authScope, provider });
}

/** Signs in anew by the provider's grant; a browser or device code when the grant needs the user. */
export function oauthGetToken(args: {
  authScope: string;
  provider: string;
  authProviders: AuthProvider[];
  envVariables: Record<string, string>;
  callId?: string;
}): Promise<OAuthTokenState> {
  return invoke('oauth_get_token', args);
}

export async function oauthClearToken(authScope: string, provider: string): Promise<void> {
  await invoke('oauth_clear_token', { authScope, provider });
}

/** Sent by the core as steps of a run complete, several at a time when they come quickly; steps come without bodies. */
export const PIPELINE_STEPS_EVENT = 'pipeline://steps';

export type RunPipelineArgs = CommandArgs<'run_pipeline'>;

/** Runs a pipeline of a collection file on the core; resolves with every step once the run has ended. */
export function runPipeline(args: RunPipelineArgs): Promise<PipelineRunResult> {
  return invoke('run_pipeline', args);
}

/** The body of a step of a run made with keepBodies; a large one comes through a channel (body is its ChannelRef). */
export function pipelineStepBody(callId: string, index: number): Promise<PipelineStepBody> {
  return invoke('pipeline_step_body', { callId, index, channel: true });
}

/** What the last fetch of a description was: sent back so that an unchanged description is not sent again. */
export interface SpecValidators {
  etag?: string | null;
  lastModified?: string | null;
  hash?: string | null;
}

export interface ResolveSpecOptions {
  /** Names the call so that it can be cancelled with `cancelCall`. */
  callId?: string;
  known?: SpecValidators;
  /** Trust, proxy and the rest, as for requests; absent for the defaults. */
  network?: NetworkOptions;
}

function resolveSpecArgs(location: string, options: ResolveSpecOptions): CommandArgs<'resolve_spec'> & BridgeArgs {
  // A large answer is read by the worker that reads the reply (readSpecReplyOffThread), not sent through the bridge.
  const args: CommandArgs<'resolve_spec'> & BridgeArgs = { location, channel: true };
  if (options.callId !== undefined) args.callId = options.callId;
  const { etag, lastModified, hash } = options.known ?? {};
  if (etag) args.etag = etag;
  if (lastModified) args.lastModified = lastModified;
  if (hash) args.knownHash = hash;
  if (options.network) args.network = options.network;
  return args;
}

/**
 * Fetches (URL or file path), parses and resolves an API description; runs in the background on the core. The
 * answer comes as its JSON text, to be read by readSpecReply: `{"spec", "document", validators}`, or
 * `{"unchanged": true, validators}` when the known validators still hold; a large one as a ChannelRef.
 */
export function resolveSpecText(location: string, options: ResolveSpecOptions = {}): Promise<string> {
  return invokeText('resolve_spec', resolveSpecArgs(location, options));
}

/** Ends a call started with a `callId`; the call then fails as cancelled. Unknown ids are ignored. */
export async function cancelCall(callId: string): Promise<void> {
  await invoke('cancel_call', { callId });
}

/**
 * Resolves a description given as its text, or as the ChannelRef of a text in a channel (a cached copy); the
 * answer is read as resolveSpecText's, by readSpecReply, a large one from its channel.
 */
export function resolveSpecTextOf(text: string | ChannelRef): Promise<string> {
  return invokeText('resolve_spec_text', { text, channel: true });
}
