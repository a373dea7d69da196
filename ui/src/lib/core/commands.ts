import { invoke, invokeText, type Handoff } from '../bridge/bridge';
import type { Body, Collection, CollectionEntry, EngineResponse, ResolvedEndpoint } from './types';

export function listCollections(dir: string): Promise<CollectionEntry[]> {
  return invoke<CollectionEntry[]>('list_collections', { dir });
}

export function readCollection(path: string): Promise<Collection> {
  return invoke<Collection>('read_collection', { path });
}

export async function writeCollection(path: string, collection: Collection): Promise<void> {
  await invoke('write_collection', { path, collection });
}

/** Writes a new collection file into dir named after stem, never over an existing file; returns its path. */
export function createCollection(dir: string, stem: string, collection: Collection): Promise<string> {
  return invoke<string>('create_collection', { dir, stem, collection });
}

export interface SendRequestArgs {
  method: string;
  url: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: Body | null;
  envVariables: Record<string, string>;
}

export interface SendRequestOptions {
  /** Names the call so that it can be cancelled with `cancelCall`. */
  callId?: string;
}

function sendRequestCall(args: SendRequestArgs, options: SendRequestOptions): Record<string, unknown> {
  const call: Record<string, unknown> = { ...args };
  if (options.callId !== undefined) call.callId = options.callId;
  return call;
}

export function sendRequest(args: SendRequestArgs, options: SendRequestOptions = {}): Promise<EngineResponse> {
  return invoke<EngineResponse>('send_request', sendRequestCall(args, options));
}

/** Same; a large response is left on the core side and answered with its handoff record (see handoffOf). */
export function sendRequestLarge(
  args: SendRequestArgs,
  options: SendRequestOptions = {},
): Promise<EngineResponse | { handoff: Handoff }> {
  return invoke<EngineResponse | { handoff: Handoff }>('send_request', {
    ...sendRequestCall(args, options),
    handoff: true,
  });
}

export interface PipelineStepResult {
  requestName: string;
  status: number;
  durationMs: number;
  body: string;
  extracted: Record<string, string>;
}

export interface PipelineRunResult {
  steps: PipelineStepResult[];
  variables: Record<string, string>;
}

/** Sent by the core as each step of a run completes; the step comes without its body. */
export const PIPELINE_STEP_EVENT = 'pipeline://step';

export interface PipelineStepEvent {
  callId: string | null;
  index: number;
  step: Omit<PipelineStepResult, 'body'>;
}

export interface RunPipelineArgs {
  collectionPath: string;
  pipelineName: string;
  envVariables: Record<string, string>;
  /** Names the call in its step events, and for `cancelCall`. */
  callId?: string;
}

/** Runs a pipeline of a collection file on the core; resolves with every step once the run has ended. */
export function runPipeline(args: RunPipelineArgs): Promise<PipelineRunResult> {
  return invoke<PipelineRunResult>('run_pipeline', { ...args });
}

export interface TagDoc {
  name: string;
  description: string | null;
}

export interface ResolvedSpec {
  tags: TagDoc[];
  endpoints: ResolvedEndpoint[];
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
}

function resolveSpecArgs(location: string, options: ResolveSpecOptions): Record<string, unknown> {
  // A large answer is read by the worker that reads the reply (readSpecReplyOffThread), not sent through the bridge.
  const args: Record<string, unknown> = { location, handoff: true };
  if (options.callId !== undefined) args.callId = options.callId;
  const { etag, lastModified, hash } = options.known ?? {};
  if (etag) args.etag = etag;
  if (lastModified) args.lastModified = lastModified;
  if (hash) args.knownHash = hash;
  return args;
}

/**
 * Fetches (URL or file path), parses and resolves an API description; runs in the background on the core. The
 * answer comes as its JSON text, to be read by readSpecReply: `{"spec", "document", validators}`, or
 * `{"unchanged": true, validators}` when the known validators still hold; a large one as its handoff record.
 */
export function resolveSpecText(location: string, options: ResolveSpecOptions = {}): Promise<string> {
  return invokeText('resolve_spec', resolveSpecArgs(location, options));
}

/** Ends a call started with a `callId`; the call then fails as cancelled. Unknown ids are ignored. */
export async function cancelCall(callId: string): Promise<void> {
  await invoke('cancel_call', { callId });
}

/** Resolves a description already held by the interface, such as a cached copy. */
export function resolveSpecDocument(document: unknown): Promise<ResolvedSpec> {
  return invoke<ResolvedSpec>('resolve_spec_document', { document });
}
