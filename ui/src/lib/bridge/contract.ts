// Generated from contract/bridge.json by ui/scripts/contract.mjs (npm run contract): edit those, not this file.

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
  'timeout', // a time limit of the transfer (connect or total) ran out
  'invalid_args', // the call's arguments could not be decoded
  'invalid_request', // decoded values that do not make a request: method, URL, header
  'unknown_command', // no command or service of that name
  'io', // any other failure of the system
  'other',
] as const;

export type ErrorKind = (typeof ERROR_KINDS)[number];

/** Any call can also fail in the bridge itself: a message that is not JSON, a name that is no command or service, a service the window may not call. */
export const BRIDGE_ERRORS: readonly ErrorKind[] = ['invalid_args', 'unknown_command', 'permission'];

/** Arguments every core command takes, read by the bridge itself: with channel true a result of 128 KiB or more comes through a channel and the reply is its ChannelRef instead (a command may also put a large part of its result, such as a body, in a channel of its own and answer small). A top-level argument of a core command that is exactly a ChannelRef (from sql.select channelColumns) is bound as the text of that channel, taken once; a channel no longer kept is refused as invalid_args. */
export interface BridgeArgs {
  channel?: boolean;
}

/** The contract's error group "file". */
const FILE_ERRORS = [
  'not_found',
  'not_directory',
  'permission',
  'exists',
  'not_regular_file',
  'too_large',
  'parse',
  'io',
] as const;

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE' | 'HEAD' | 'OPTIONS' | string;

/** Any JSON value, such as a raw API description. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface Body {
  contentType: string;
  content: string;
}

export interface AuthRef {
  provider: string;
}

/** A request of a collection document: same keys as the YAML form; empty maps may be missing. */
export interface Request {
  name: string;
  protocol?: string;
  method: HttpMethod;
  url: string;
  query?: Record<string, string>;
  headers?: Record<string, string>;
  body?: Body;
  auth?: AuthRef;
}

export interface Environment {
  name: string;
  variables?: Record<string, string>;
  secrets?: string[];
}

export interface Extraction {
  var: string;
  from: string;
  path?: string;
}

/** One check on a step's response: from and path as for an Extraction, and exactly one test key holding the expected text ({{placeholders}} allowed; lessThan and greaterThan compare numbers; matches is an RE2 pattern), or a boolean for exists. */
export interface Assertion {
  from: 'status' | 'header' | 'body' | 'duration';
  path?: string;
  equals?: string;
  notEquals?: string;
  contains?: string;
  matches?: string;
  lessThan?: string;
  greaterThan?: string;
  exists?: boolean;
}

export interface PipelineStep {
  request: string;
  assert?: Assertion[];
  extract?: Extraction[];
}

export interface Pipeline {
  name: string;
  steps?: PipelineStep[];
}

export interface SpecSource {
  name: string;
  location: string;
}

export type AuthProviderKind =
  'script' | 'integration' | 'basic' | 'bearer' | 'apiKey' | 'digest' | 'oauth2' | 'awsSigV4';

export type OAuthGrant = 'clientCredentials' | 'authorizationCode' | 'refreshToken' | 'deviceCode';

/** How requests that name it sign in. Each kind reads its own optional fields (basic and digest: username, password; bearer: token; apiKey: key, value, in; oauth2: grant to redirectPort; awsSigV4: accessKey to service); every text may hold {{placeholders}}. */
export interface AuthProvider {
  name: string;
  kind: AuthProviderKind;
  username?: string;
  password?: string;
  token?: string;
  key?: string;
  value?: string;
  in?: 'header' | 'query';
  grant?: OAuthGrant;
  tokenUrl?: string;
  authUrl?: string;
  clientId?: string;
  clientSecret?: string;
  scope?: string;
  audience?: string;
  redirectPort?: string;
  accessKey?: string;
  secretKey?: string;
  region?: string;
  service?: string;
}

/** The collection document as it crosses the bridge: empty lists are left out. */
export interface Collection {
  formatVersion: number;
  name: string;
  requests?: Request[];
  environments?: Environment[];
  pipelines?: Pipeline[];
  specSources?: SpecSource[];
  authProviders?: AuthProvider[];
}

/** A client certificate for the hosts its pattern names ("host", "host:port", "*.domain"); the first match wins. The passphrase is given per call and never stored by the core. */
export interface ClientCertOption {
  host: string;
  certFile: string;
  keyFile?: string;
  certType?: 'pem' | 'p12';
  passphrase?: string;
}

/** How a call reaches servers. Every key is optional; absent keys keep the defaults: built-in roots only, verified, no client certificate, proxies from the environment, HTTP/1.1, no time limits. */
export interface NetworkOptions {
  trustSystem?: boolean;
  caFiles?: string[];
  caPath?: string;
  verifyTls?: boolean;
  clientCerts?: ClientCertOption[];
  proxy?: 'system' | 'none' | 'manual';
  proxyUrl?: string;
  noProxy?: string;
  httpVersion?: '1.1' | '2' | '2-prior-knowledge';
  connectTimeoutMs?: number;
  timeoutMs?: number;
}

export interface CollectionEntry {
  path: string;
  name: string;
}

/** Where a tab's request came from: the entry's name and position when the tab read it, and the request as it read it then. The name identifies the entry; the position only decides between entries of the same name. */
export interface RequestOrigin {
  name: string;
  index: number;
  seen: Request;
}

/** What save_collection_request did: saved (at index), changed (the entry was changed in the file since the tab read it: index and theirs, the entry as it is now; nothing written) or missing (no entry of the origin's name is left; nothing written). */
export interface SaveRequestOutcome {
  status: 'saved' | 'changed' | 'missing';
  index?: number;
  theirs?: Request;
}

/** What send_request returns; the duration key keeps the core's spelling. */
export interface SendResponse {
  status: number;
  headers: Record<string, string>;
  body: string | ChannelRef;
  duration_ms: number;
  cookieJar?: string;
  saved?: SavedBody;
  httpVersion: string;
}

/** One assertion of a step after its response: source is the source and path ("header Content-Type"), expected the value with its placeholders filled, actual the response's value or why there was none. A step without assertions leaves its list out. */
export interface AssertionResult {
  source: string;
  test: string;
  expected: string;
  actual: string;
  passed: boolean;
}

/** One completed step of a run. body is null when the reply does not carry it: the call asked for bodies to be kept apart (read them with pipeline_step_body), or the run's bound on kept bodies pushed it out (bodyDropped). */
export interface PipelineStepResult {
  requestName: string;
  status: number;
  durationMs: number;
  httpVersion: string;
  body: string | null;
  bodyBytes: number;
  bodyDropped: boolean;
  extracted: Record<string, string>;
  assertions?: AssertionResult[];
}

export interface PipelineRunResult {
  steps: PipelineStepResult[];
  stepCount?: number;
  keptFrom?: number;
  variables: Record<string, string>;
  cookieJar?: string;
}

/** The body of a step of a run kept apart: inline, or, with channel true and a large body, the ChannelRef of a channel carrying its raw UTF-8 text (text/plain). */
export interface PipelineStepBody {
  bytes: number;
  body: string | ChannelRef;
}

/** A response body written to a file instead of the reply. */
export interface SavedBody {
  path: string;
  bytes: number;
}

/** Payload of the event pipeline://steps, sent as steps of a run complete: the steps from index first (from 0), in order, each once, gathered while they come quickly (the first at once, then at most one event per 100 ms or 1,000 steps); all are sent before the reply. Steps come without their bodies (bodyDropped says whether the run kept it so far). */
export interface PipelineStepsEvent {
  callId: string | null;
  first: number;
  steps: Omit<PipelineStepResult, 'body'>[];
}

/** Payload of the event request://progress, sent while a send_request with a callId goes on: bytes of the request body sent and of the response body received so far, with their totals when known (the upload's size, the response's Content-Length), and the time since the send started; at most one event per 100 ms. */
export interface RequestProgressEvent {
  callId: string;
  sent: number;
  sendTotal: number | null;
  received: number;
  receiveTotal: number | null;
  elapsedMs: number;
}

/** What the core holds for an oauth2 provider of a collection; tokens themselves never cross to the page. */
export interface OAuthTokenState {
  state: 'none' | 'valid' | 'expired';
  expiresAt: number | null;
  refreshable?: boolean;
}

/** Payload of the event oauth://device, sent when a device-code sign-in starts: the user opens the address and types the code. */
export interface OAuthDeviceEvent {
  provider: string;
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string | null;
}

export interface TagDoc {
  name: string;
  description: string | null;
}

export interface ParamDoc {
  name: string;
  location: string;
  required: boolean;
  schemaType: string | null;
  description: string | null;
}

/** One property of a schema, nested through children. */
export interface FieldDoc {
  name: string;
  schemaType: string;
  required: boolean;
  description: string | null;
  children: FieldDoc[];
}

export interface BodyDoc {
  contentType: string;
  required: boolean;
  description: string | null;
  fields: FieldDoc[];
}

export interface ResponseDoc {
  status: string;
  description: string | null;
  contentType: string | null;
}

export interface ResolvedEndpoint {
  request: Request;
  tag: string | null;
  summary: string | null;
  description: string | null;
  parameters: ParamDoc[];
  responses: ResponseDoc[];
  bodyDoc: BodyDoc | null;
  path: string;
  id: string;
  authProvider: AuthProvider | null;
  authNote: string | null;
}

export interface ResolvedSpec {
  tags: TagDoc[];
  endpoints: ResolvedEndpoint[];
}

/** A fetched description, or only unchanged and the validators when the known validators still hold. Read from its text (readSpecReply) so that the document stays text. */
export interface ResolveSpecReply {
  unchanged?: true;
  spec?: ResolvedSpec;
  document?: JsonValue;
  hash: string | null;
  etag: string | null;
  lastModified: string | null;
}

export interface StoreOptions {
  autoSave?: boolean | number;
  defaults?: Record<string, JsonValue>;
}

/** Payload of the event store://change. */
export interface StoreChangeEvent {
  path: string;
  key: string;
  value: JsonValue;
  exists: boolean;
}

/** Payload of the event folder://change, sent to the window that watches a folder (folder.watch) when a file directly in it was written, created, deleted or renamed (path is the new name). */
export interface FolderChangeEvent {
  dir: string;
  path: string;
}

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** Where a large or streamed result is read: its text is served to the page that made the call, in parts read in order from `${url}/${offset}`, each once (bridge.ts channelParts); a part not written yet is answered when it is. */
export interface Channel {
  url: string;
  bytes: number | null;
}

/** A result, or a part of one, that comes through a channel instead of inline. */
export interface ChannelRef {
  channel: Channel;
}

/** What app.about returns: the program and the libraries it runs with, the lines of `corvane --version` after the first. */
export interface About {
  name: string;
  version: string;
  libraries: string[];
}

/** The core's commands: arguments and result of each. */
export interface CoreCommands {
  list_collections: { args: { dir: string }; result: CollectionEntry[] };
  read_collection: { args: { path: string }; result: Collection };
  write_collection: { args: { path: string; collection: Collection }; result: null };
  create_collection: { args: { dir: string; stem: string; collection: Collection }; result: string };
  save_collection_request: {
    args: {
      path: string;
      request: Request;
      origin?: RequestOrigin | null;
      placement?: 'merge' | 'overwrite' | 'append' | 'insert' | null;
    };
    result: SaveRequestOutcome;
  };
  resolve_spec_document: { args: { document: JsonValue }; result: ResolvedSpec };
  resolve_spec_text: { args: { text: string | ChannelRef }; result: ResolveSpecReply };
  send_request: {
    args: {
      method: string;
      url: string;
      query: Record<string, string>;
      headers: Record<string, string>;
      body?: Body | null;
      envVariables: Record<string, string>;
      auth?: AuthRef | null;
      authProviders?: AuthProvider[];
      authScope?: string | null;
      cookieJar?: string | null;
      maxBodyBytes?: number;
      network?: NetworkOptions;
      stream?: boolean;
      saveTo?: string;
      callId?: string;
    };
    result: SendResponse;
  };
  run_pipeline: {
    args: {
      collectionPath: string;
      pipelineName: string;
      envVariables: Record<string, string>;
      cookieJar?: string | null;
      network?: NetworkOptions;
      callId?: string;
      announcedSteps?: boolean;
      keepBodies?: boolean;
      keptBodyBytes?: number;
    };
    result: PipelineRunResult;
  };
  pipeline_step_body: { args: { callId: string; index: number }; result: PipelineStepBody };
  resolve_spec: {
    args: {
      location: string;
      etag?: string;
      lastModified?: string;
      knownHash?: string;
      maxBodyBytes?: number;
      network?: NetworkOptions;
      callId?: string;
    };
    result: ResolveSpecReply;
  };
  cancel_call: { args: { callId: string }; result: null };
  oauth_token_state: { args: { authScope: string; provider: string }; result: OAuthTokenState };
  oauth_get_token: {
    args: {
      authScope: string;
      provider: string;
      authProviders?: AuthProvider[];
      envVariables: Record<string, string>;
      network?: NetworkOptions;
      callId?: string;
    };
    result: OAuthTokenState;
  };
  oauth_clear_token: { args: { authScope: string; provider: string }; result: null };
}

export const CORE_COMMANDS = {
  list_collections: { mode: 'sync', errors: ['invalid_args', ...FILE_ERRORS] },
  read_collection: { mode: 'sync', errors: ['invalid_args', ...FILE_ERRORS] },
  write_collection: { mode: 'sync', errors: ['invalid_args', ...FILE_ERRORS, 'other'] },
  create_collection: { mode: 'sync', errors: ['invalid_args', ...FILE_ERRORS, 'other'] },
  save_collection_request: { mode: 'sync', errors: ['invalid_args', ...FILE_ERRORS, 'other'] },
  resolve_spec_document: { mode: 'sync', errors: ['invalid_args', 'parse'] },
  resolve_spec_text: { mode: 'sync', errors: ['invalid_args', 'parse'] },
  send_request: {
    mode: 'async',
    errors: ['invalid_args', 'invalid_request', 'network', 'timeout', 'too_large', 'cancelled', 'other'],
  },
  run_pipeline: {
    mode: 'async',
    errors: ['invalid_args', ...FILE_ERRORS, 'invalid_request', 'network', 'timeout', 'cancelled', 'other'],
  },
  pipeline_step_body: { mode: 'sync', errors: ['invalid_args', 'not_found'] },
  resolve_spec: {
    mode: 'async',
    errors: [
      'invalid_args',
      ...FILE_ERRORS,
      'http_status',
      'network',
      'timeout',
      'invalid_request',
      'cancelled',
      'other',
    ],
  },
  cancel_call: { mode: 'sync', errors: ['invalid_args'] },
  oauth_token_state: { mode: 'async', errors: ['invalid_args'] },
  oauth_get_token: { mode: 'async', errors: ['invalid_args', 'invalid_request', 'cancelled', 'other'] },
  oauth_clear_token: { mode: 'async', errors: ['invalid_args'] },
} as const;

/** The platform services ("service.operation"): arguments and result of each. */
export interface ServiceCalls {
  'store.load': { args: { path: string; options?: StoreOptions }; result: string };
  'store.get_store': { args: { path: string }; result: string | null };
  'store.get': { args: { path: string; key: string }; result: JsonValue };
  'store.set': { args: { path: string; key: string; value: JsonValue }; result: null };
  'store.has': { args: { path: string; key: string }; result: boolean };
  'store.delete': { args: { path: string; key: string }; result: boolean };
  'store.clear': { args: { path: string }; result: null };
  'store.reset': { args: { path: string }; result: null };
  'store.keys': { args: { path: string }; result: string[] };
  'store.values': { args: { path: string }; result: JsonValue[] };
  'store.entries': { args: { path: string }; result: [string, JsonValue][] };
  'store.length': { args: { path: string }; result: number };
  'store.reload': { args: { path: string }; result: null };
  'store.save': { args: { path: string }; result: null };
  'sql.load': { args: { db: string }; result: string };
  'sql.select': {
    args: { db: string; query: string; values?: JsonValue[]; channelColumns?: string[] };
    result: Record<string, JsonValue>[];
  };
  'sql.execute': { args: { db: string; query: string; values?: JsonValue[] }; result: ExecuteResult };
  'sql.close': { args: { db?: string }; result: boolean };
  'dialog.open': {
    args: { directory?: boolean; multiple?: boolean; title?: string; defaultPath?: string; filters?: FileFilter[] };
    result: string | string[] | null;
  };
  'dialog.save': {
    args: { title?: string; defaultPath?: string; name?: string; filters?: FileFilter[] };
    result: string | null;
  };
  'dialog.read_file': { args: { path: string; channel?: boolean }; result: string | ChannelRef };
  'dialog.write_file': { args: { path: string; content: string }; result: null };
  'secrets.lookup': {
    args: { workspace: string; collection: string; environment: string; names?: string[] };
    result: Record<string, string>;
  };
  'secrets.store': {
    args: { workspace: string; collection: string; environment: string; name: string; value: string };
    result: null;
  };
  'secrets.remove': {
    args: { workspace: string; collection: string; environment: string; name: string };
    result: boolean;
  };
  'opener.open_url': { args: { url: string }; result: null };
  'event.listen': { args: { event: string }; result: number };
  'event.unlisten': { args: { event: string; eventId: number }; result: boolean };
  'event.emit': { args: { event: string; payload?: JsonValue }; result: null };
  'event.emit_to': { args: { target: string; event: string; payload?: JsonValue }; result: null };
  'window.start_dragging': { args: Record<string, never>; result: null };
  'folder.watch': { args: { dir: string | null }; result: null };
  'app.about': { args: Record<string, never>; result: About };
  'app.take_folder': { args: Record<string, never>; result: string | null };
}

export const SERVICES = {
  'store.load': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.get_store': { errors: ['invalid_args'] },
  'store.get': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.set': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.has': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.delete': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.clear': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.reset': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.keys': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.values': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.entries': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.length': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.reload': { errors: ['invalid_args', ...FILE_ERRORS] },
  'store.save': { errors: ['invalid_args', ...FILE_ERRORS] },
  'sql.load': { errors: ['invalid_args', ...FILE_ERRORS, 'invalid_request', 'other'] },
  'sql.select': { errors: ['invalid_args', 'not_found', ...FILE_ERRORS, 'invalid_request', 'other'] },
  'sql.execute': { errors: ['invalid_args', 'not_found', ...FILE_ERRORS, 'invalid_request', 'other'] },
  'sql.close': { errors: ['invalid_args'] },
  'dialog.open': { errors: ['invalid_args'] },
  'dialog.save': { errors: ['invalid_args'] },
  'dialog.read_file': { errors: ['invalid_args', 'permission', ...FILE_ERRORS] },
  'dialog.write_file': { errors: ['invalid_args', 'permission', ...FILE_ERRORS] },
  'secrets.lookup': { errors: ['invalid_args', 'permission', 'io'] },
  'secrets.store': { errors: ['invalid_args', 'permission', 'io'] },
  'secrets.remove': { errors: ['invalid_args', 'permission', 'io'] },
  'opener.open_url': { errors: ['invalid_args', 'other'] },
  'event.listen': { errors: ['invalid_args'] },
  'event.unlisten': { errors: ['invalid_args'] },
  'event.emit': { errors: ['invalid_args'] },
  'event.emit_to': { errors: ['invalid_args'] },
  'window.start_dragging': { errors: [] },
  'folder.watch': { errors: ['invalid_args', ...FILE_ERRORS] },
  'app.about': { errors: [] },
  'app.take_folder': { errors: [] },
} as const;
