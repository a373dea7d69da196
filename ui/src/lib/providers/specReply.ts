// Reads the core's answer to resolve_spec without building the description's document as objects: the
// document is only stored in the cache and, when the user asks, copied from, so its text is kept as it came.
// A large description's document is megabytes; parsing it and writing it back out cost seconds per refresh.
import type { Channel, ResolvedSpec, ResolveSpecReply } from '../bridge/contract';
import { channelOfText } from '../bridge/bridge';
import type { SpecValidators } from '../core/commands';

export interface SpecReply {
  /** The description is the one the validators sent stand for; nothing else is set. */
  unchanged: boolean;
  spec: ResolvedSpec | null;
  /** Null when the core put the document in a channel (documentChannel), or when the caller gave it (the cache). */
  documentText: string | null;
  /** The channel carrying the document, for a cache write that names it instead of sending it. */
  documentChannel: Channel | null;
  validators: SpecValidators;
}

const QUOTE = 34;
const BACKSLASH = 92;
const OPEN_BRACE = 123;
const CLOSE_BRACE = 125;
const OPEN_BRACKET = 91;
const CLOSE_BRACKET = 93;
const COMMA = 44;
const COLON = 58;

function isSpace(c: number): boolean {
  return c === 32 || c === 9 || c === 10 || c === 13;
}

function skipSpace(text: string, i: number): number {
  while (i < text.length && isSpace(text.charCodeAt(i))) i++;
  return i;
}

/** The index just past the string that opens at `i`. */
function endOfString(text: string, i: number): number {
  let at = i + 1;
  for (;;) {
    const close = text.indexOf('"', at);
    if (close < 0) throw new SyntaxError('unterminated string in the reply');
    let slashes = 0;
    while (text.charCodeAt(close - 1 - slashes) === BACKSLASH) slashes++;
    if (slashes % 2 === 0) return close + 1;
    at = close + 1;
  }
}

/** The index just past the value that starts at `i`. */
function endOfValue(text: string, i: number): number {
  const first = text.charCodeAt(i);
  if (first === QUOTE) return endOfString(text, i);
  if (first !== OPEN_BRACE && first !== OPEN_BRACKET) {
    let at = i;
    while (at < text.length) {
      const c = text.charCodeAt(at);
      if (c === COMMA || c === CLOSE_BRACE || c === CLOSE_BRACKET || isSpace(c)) break;
      at++;
    }
    return at;
  }
  let depth = 0;
  let at = i;
  while (at < text.length) {
    const c = text.charCodeAt(at);
    if (c === QUOTE) {
      at = endOfString(text, at);
      continue;
    }
    if (c === OPEN_BRACE || c === OPEN_BRACKET) depth++;
    else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
      depth--;
      if (depth === 0) return at + 1;
    }
    at++;
  }
  throw new SyntaxError('unterminated value in the reply');
}

/** The top-level members of a JSON object text, each as its key and the text of its value. */
export function topLevelMembers(text: string): Map<string, string> {
  const members = new Map<string, string>();
  let i = skipSpace(text, 0);
  if (text.charCodeAt(i) !== OPEN_BRACE) throw new SyntaxError('the reply is not a JSON object');
  i = skipSpace(text, i + 1);
  if (text.charCodeAt(i) === CLOSE_BRACE) return members;
  for (;;) {
    if (text.charCodeAt(i) !== QUOTE) throw new SyntaxError('a key was expected in the reply');
    const keyEnd = endOfString(text, i);
    const key = JSON.parse(text.slice(i, keyEnd)) as string;
    i = skipSpace(text, keyEnd);
    if (text.charCodeAt(i) !== COLON) throw new SyntaxError('":" was expected in the reply');
    const start = skipSpace(text, i + 1);
    const end = endOfValue(text, start);
    members.set(key, text.slice(start, end));
    i = skipSpace(text, end);
    const c = text.charCodeAt(i);
    if (c === CLOSE_BRACE) return members;
    if (c !== COMMA) throw new SyntaxError('"," or "}" was expected in the reply');
    i = skipSpace(text, i + 1);
  }
}

/** A member of the reply, read as the contract's record says it is. */
function parsed<K extends keyof ResolveSpecReply>(
  members: Map<string, string>,
  key: K,
): ResolveSpecReply[K] | undefined {
  const text = members.get(key);
  return text === undefined ? undefined : JSON.parse(text);
}

function validatorText(members: Map<string, string>, key: 'etag' | 'lastModified' | 'hash'): string | null {
  const v = parsed(members, key);
  return typeof v === 'string' && v !== '' ? v : null;
}

export function readSpecReply(text: string): SpecReply {
  const members = topLevelMembers(text);
  const validators: SpecValidators = {};
  const etag = validatorText(members, 'etag');
  const lastModified = validatorText(members, 'lastModified');
  const hash = validatorText(members, 'hash');
  if (etag) validators.etag = etag;
  if (lastModified) validators.lastModified = lastModified;
  if (hash) validators.hash = hash;
  if (parsed(members, 'unchanged') === true) {
    return { unchanged: true, spec: null, documentText: null, documentChannel: null, validators };
  }
  const spec = parsed(members, 'spec');
  if (!spec) throw new SyntaxError('the reply has no spec');
  const document = members.get('document') ?? null;
  const documentChannel = document === null ? null : channelOfText(document);
  const documentText = documentChannel ? null : document;
  return { unchanged: false, spec, documentText, documentChannel, validators };
}
