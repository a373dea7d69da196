// A curl command line, as browsers' "Copy as cURL" writes it for POSIX shells, read back into a request.
// Nothing is run, expanded or read from disk: what the shell would take from elsewhere is named in a notice.

import type { Body, Request } from '../core/types';
import { byteOrder, isMethod, toRecord } from '../requestText/requestText';

export type CurlRequest = Pick<Request, 'method' | 'url' | 'query' | 'headers' | 'body'>;

export type CurlParse = { ok: true; request: CurlRequest; notices: string[] } | { ok: false; error: string };

/** Whether pasted text is meant as a curl command rather than an address. */
export function looksLikeCurl(text: string): boolean {
  return /^\s*(\$\s+)?curl(\s|$)/.test(text);
}

// --- words, as a POSIX shell splits them ----------------------------------------------------------------

interface Words {
  words: string[];
  /** The control operator that ended the command early ("|", ";", "&", ">", "<"), if any. */
  cut?: string;
}

const ANSI_ESCAPES: Record<string, string> = {
  a: '\x07',
  b: '\b',
  e: '\x1b',
  E: '\x1b',
  f: '\f',
  n: '\n',
  r: '\r',
  t: '\t',
  v: '\v',
  '\\': '\\',
  "'": "'",
  '"': '"',
  '?': '?',
};

// Runs of \xHH and octal escapes stand for bytes: those that form UTF-8 become their characters, any other
// byte its Latin-1 character.
function bytesText(bytes: number[]): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(Uint8Array.from(bytes));
  } catch {
    return String.fromCharCode(...bytes);
  }
}

// The body of $'…' from just after its opening quote; returns the text and the index after the closing quote.
function ansiQuoted(text: string, start: number): [string, number] | null {
  let out = '';
  let bytes: number[] = [];
  const emit = (piece: string) => {
    if (bytes.length > 0) out += bytesText(bytes);
    bytes = [];
    out += piece;
  };
  let i = start;
  while (i < text.length) {
    const c = text[i];
    if (c === "'") {
      emit('');
      return [out, i + 1];
    }
    if (c !== '\\' || i + 1 >= text.length) {
      emit(c);
      i++;
      continue;
    }
    const e = text[i + 1];
    i += 2;
    if (e in ANSI_ESCAPES) {
      emit(ANSI_ESCAPES[e]);
    } else if (e === 'x' || e === 'u' || e === 'U') {
      const max = e === 'x' ? 2 : e === 'u' ? 4 : 8;
      const hex = /^[0-9A-Fa-f]+/.exec(text.slice(i, i + max))?.[0] ?? '';
      i += hex.length;
      const code = parseInt(hex, 16);
      if (hex === '') emit('\\' + e);
      else if (e === 'x') bytes.push(code);
      else emit(code <= 0x10ffff ? String.fromCodePoint(code) : '');
    } else if (/[0-7]/.test(e)) {
      const oct = e + (/^[0-7]{0,2}/.exec(text.slice(i))?.[0] ?? '');
      bytes.push(parseInt(oct, 8) & 0xff);
      i += oct.length - 1;
    } else if (e === 'c' && i < text.length) {
      emit(String.fromCharCode(text.charCodeAt(i) & 0x1f));
      i++;
    } else {
      emit('\\' + e);
    }
  }
  return null;
}

function shellWords(text: string): Words | { error: string } {
  const words: string[] = [];
  let word = '';
  let inWord = false;
  let i = 0;
  const end = () => {
    if (inWord) words.push(word);
    word = '';
    inWord = false;
  };
  while (i < text.length) {
    const c = text[i];
    if (c === '\\') {
      const next = text[i + 1];
      if (next === '\n') i += 2;
      else if (next === '\r' && text[i + 2] === '\n') i += 3;
      else if (next === undefined) i++;
      else {
        word += next;
        inWord = true;
        i += 2;
      }
    } else if (c === "'") {
      const close = text.indexOf("'", i + 1);
      if (close < 0) return { error: 'a single quote is never closed' };
      word += text.slice(i + 1, close);
      inWord = true;
      i = close + 1;
    } else if (c === '$' && text[i + 1] === "'") {
      const quoted = ansiQuoted(text, i + 2);
      if (!quoted) return { error: "a $' quote is never closed" };
      word += quoted[0];
      inWord = true;
      i = quoted[1];
    } else if (c === '"') {
      i++;
      for (;;) {
        if (i >= text.length) return { error: 'a double quote is never closed' };
        const d = text[i];
        if (d === '"') break;
        if (d === '\\' && i + 1 < text.length && '$`"\\\n'.includes(text[i + 1])) {
          if (text[i + 1] !== '\n') word += text[i + 1];
          i += 2;
        } else if (d === '\\' && text[i + 1] === '\r' && text[i + 2] === '\n') {
          i += 3;
        } else {
          word += d;
          i++;
        }
      }
      inWord = true;
      i++;
    } else if (c === ' ' || c === '\t' || c === '\n' || c === '\r') {
      end();
      i++;
    } else if (c === '#' && !inWord) {
      while (i < text.length && text[i] !== '\n') i++;
    } else if ('|;&<>'.includes(c)) {
      end();
      return { words, cut: c };
    } else {
      word += c;
      inWord = true;
      i++;
    }
  }
  end();
  return { words };
}

// --- options --------------------------------------------------------------------------------------------

type Handler = (value: string, into: Command) => void;

interface Command {
  method?: string;
  head: boolean;
  get: boolean;
  urls: string[];
  headers: [string, string][];
  /** Cookies given with -b, sent as one header. */
  cookies: string[];
  /** Body pieces; curl puts "&" before each one except a --json piece. */
  data: { text: string; json: boolean }[];
  user?: string;
  json: boolean;
  notices: string[];
}

const dataOption =
  (kind: 'data' | 'raw' | 'urlencode' | 'json'): Handler =>
  (value, into) => {
    const json = kind === 'json';
    if (kind === 'raw') {
      into.data.push({ text: value, json });
    } else if (kind !== 'urlencode') {
      if (value.startsWith('@')) into.notices.push(`the body from the file ${value.slice(1)} was left out`);
      else into.data.push({ text: value, json });
    } else {
      const piece = urlencodedPiece(value);
      if (piece === null) into.notices.push(`the body part from a file (${value}) was left out`);
      else into.data.push({ text: piece, json });
    }
  };

// curl leaves only the unreserved characters as they are, and writes a space as "+".
const urlencode = (text: string) =>
  encodeURIComponent(text)
    .replace(/[!'()*]/g, (ch) => '%' + ch.charCodeAt(0).toString(16).toUpperCase())
    .replace(/%20/g, '+');

// The forms of --data-urlencode: "content", "=content", "name=content"; "@file" and "name@file" read files.
function urlencodedPiece(value: string): string | null {
  const eq = value.indexOf('=');
  const at = value.indexOf('@');
  if (at >= 0 && (eq < 0 || at < eq)) return null;
  if (eq < 0) return urlencode(value);
  const name = value.slice(0, eq);
  const content = urlencode(value.slice(eq + 1));
  return name === '' ? content : `${name}=${content}`;
}

function header(value: string, into: Command): void {
  if (value.startsWith('@')) {
    into.notices.push(`the headers from the file ${value.slice(1)} were left out`);
    return;
  }
  const colon = value.indexOf(':');
  const semi = value.indexOf(';');
  if (colon < 0 && semi > 0 && value.slice(semi + 1).trim() === '') {
    into.headers.push([value.slice(0, semi).trim(), '']);
  } else if (colon > 0) {
    const name = value.slice(0, colon).trim();
    const content = value.slice(colon + 1).trim();
    // curl takes "Name:" with nothing after it as "do not send this header".
    if (content === '') into.headers = into.headers.filter(([n]) => n.toLowerCase() !== name.toLowerCase());
    else into.headers.push([name, content]);
  } else {
    into.notices.push(`the header "${value}" has no name and value and was left out`);
  }
}

const WITH_VALUE: Record<string, Handler> = {
  '--request': (v, c) => (c.method = v),
  '--header': header,
  '--data': dataOption('data'),
  '--data-ascii': dataOption('data'),
  '--data-binary': dataOption('data'),
  '--data-raw': dataOption('raw'),
  '--data-urlencode': dataOption('urlencode'),
  '--json': (v, c) => {
    dataOption('json')(v, c);
    c.json = true;
  },
  '--user': (v, c) => (c.user = v),
  '--url': (v, c) => c.urls.push(v),
  '--user-agent': (v, c) => c.headers.push(['User-Agent', v]),
  '--referer': (v, c) => c.headers.push(['Referer', v.replace(/;auto$/, '')]),
  '--cookie': (v, c) => {
    if (v.includes('=')) c.cookies.push(v);
    else c.notices.push(`the cookies from the file ${v} were left out`);
  },
};

const FLAGS: Record<string, Handler> = {
  '--get': (_v, c) => (c.get = true),
  '--head': (_v, c) => (c.head = true),
  '--insecure': (_v, c) => c.notices.push('-k has no effect: certificates are always verified'),
  // Known and of no consequence for the request itself.
  '--compressed': () => {},
  '--location': () => {},
  '--globoff': () => {},
  '--silent': () => {},
  '--show-error': () => {},
  '--verbose': () => {},
  '--include': () => {},
  '--fail': () => {},
  '--http1.1': () => {},
  '--http2': () => {},
};

const SHORT: Record<string, string> = {
  X: '--request',
  H: '--header',
  d: '--data',
  u: '--user',
  A: '--user-agent',
  e: '--referer',
  b: '--cookie',
  G: '--get',
  I: '--head',
  k: '--insecure',
  L: '--location',
  g: '--globoff',
  s: '--silent',
  S: '--show-error',
  v: '--verbose',
  i: '--include',
  f: '--fail',
  // Options of no consequence here that take a value.
  o: '--output',
  m: '--max-time',
  x: '--proxy',
  w: '--write-out',
  c: '--cookie-jar',
  E: '--cert',
  r: '--range',
  F: '--form',
  T: '--upload-file',
  K: '--config',
  U: '--proxy-user',
  Y: '--speed-limit',
  y: '--speed-time',
};

// Options that take a value but change nothing about the request; their values must not be read as URLs.
const IGNORED_WITH_VALUE = new Set([
  '--output',
  '--max-time',
  '--connect-timeout',
  '--proxy',
  '--write-out',
  '--cookie-jar',
  '--cert',
  '--key',
  '--cacert',
  '--capath',
  '--range',
  '--retry',
  '--retry-delay',
  '--retry-max-time',
  '--resolve',
  '--connect-to',
  '--interface',
  '--limit-rate',
  '--max-redirs',
  '--proxy-user',
  '--speed-limit',
  '--speed-time',
  '--trace',
  '--trace-ascii',
  '--dump-header',
  '--config',
  '--form',
  '--form-string',
  '--upload-file',
  '--oauth2-bearer',
  '--aws-sigv4',
  '--unix-socket',
  '--cert-type',
  '--key-type',
  '--ciphers',
  '--noproxy',
  '--local-port',
]);

// Options that would change the request in ways it cannot hold; they are named in a notice.
const UNSUPPORTED = new Set(['--form', '--form-string', '--upload-file', '--config', '--oauth2-bearer', '--aws-sigv4']);

function option(name: string, value: string | undefined, into: Command, shown: string): boolean {
  const takesValue = name in WITH_VALUE || IGNORED_WITH_VALUE.has(name);
  if (takesValue && value === undefined) {
    into.notices.push(`${shown} has no value`);
    return takesValue;
  }
  if (name in WITH_VALUE) WITH_VALUE[name](value as string, into);
  else if (name in FLAGS) FLAGS[name]('', into);
  else if (UNSUPPORTED.has(name)) into.notices.push(`${shown} is not supported and was ignored`);
  else if (!takesValue) into.notices.push(`${shown} is unknown and was ignored`);
  return takesValue;
}

function readOptions(words: string[], into: Command): void {
  let i = 0;
  let optionsEnded = false;
  while (i < words.length) {
    const word = words[i++];
    if (optionsEnded || !word.startsWith('-') || word === '-') {
      into.urls.push(word);
    } else if (word === '--') {
      optionsEnded = true;
    } else if (word.startsWith('--')) {
      const name = word.startsWith('--no-') && `--${word.slice(5)}` in FLAGS ? null : word;
      if (name === null) continue;
      if (option(name, words[i], into, name)) i++;
    } else {
      // A cluster of short flags; the first that takes a value takes the rest of the word, or the next word.
      for (let k = 1; k < word.length; k++) {
        const letter = word[k];
        const name = SHORT[letter];
        const shown = `-${letter}`;
        if (!name) {
          into.notices.push(`${shown} is unknown and was ignored`);
          continue;
        }
        const rest = word.slice(k + 1);
        const takesValue = name in WITH_VALUE || IGNORED_WITH_VALUE.has(name);
        if (!takesValue) {
          option(name, undefined, into, shown);
          continue;
        }
        if (rest !== '') option(name, rest, into, shown);
        else if (option(name, words[i], into, shown)) i++;
        break;
      }
    }
  }
}

// --- the request ----------------------------------------------------------------------------------------

function basicAuth(user: string): string {
  const bytes = new TextEncoder().encode(user.includes(':') ? user : `${user}:`);
  return 'Basic ' + btoa(String.fromCharCode(...bytes));
}

export function parseCurl(text: string): CurlParse {
  const split = shellWords(text.trim().replace(/^\$\s+/, ''));
  if ('error' in split) return { ok: false, error: `not a complete command: ${split.error}` };
  const [program, ...rest] = split.words;
  if (program === undefined || !/(^|\/)curl$/.test(program)) return { ok: false, error: 'not a curl command' };

  const c: Command = {
    head: false,
    get: false,
    urls: [],
    headers: [],
    cookies: [],
    data: [],
    json: false,
    notices: [],
  };
  readOptions(rest, c);
  if (split.cut) c.notices.push(`everything from "${split.cut}" on was ignored`);
  if (c.urls.length === 0) return { ok: false, error: 'the curl command has no URL' };
  // A value of an unknown option lands among the URLs; an address that looks like one is the better guess.
  const address = c.urls.find((u) => /^([a-z][a-z0-9+.-]*:\/\/|\{\{)/i.test(u)) ?? c.urls[0];
  if (c.urls.length > 1) c.notices.push(`only ${address} of ${c.urls.length} addresses was taken`);

  let method = c.head ? 'HEAD' : c.data.length > 0 && !c.get ? 'POST' : 'GET';
  if (c.method !== undefined) {
    if (isMethod(c.method)) method = c.method.toUpperCase();
    else c.notices.push(`the method ${c.method} is not supported; ${method} is used`);
  }

  let urlText = address;
  let bodyText: string | undefined;
  if (c.data.length > 0) {
    const joined = c.data.map((d, i) => (i > 0 && !d.json ? '&' : '') + d.text).join('');
    // curl never sends a fragment; the data goes where the query ends.
    if (c.get) urlText = urlText.replace(/#.*$/s, '') + (urlText.includes('?') ? '&' : '?') + joined;
    else bodyText = joined;
  }

  const given = c.headers.slice();
  if (c.cookies.length > 0) {
    if (given.some(([n]) => n.toLowerCase() === 'cookie')) {
      c.notices.push('the cookies given with -b were left out, as curl sends the Cookie header given with -H');
    } else {
      given.push(['Cookie', c.cookies.join(';')]);
    }
  }
  if (c.json) {
    if (!given.some(([n]) => n.toLowerCase() === 'content-type')) given.push(['Content-Type', 'application/json']);
    if (!given.some(([n]) => n.toLowerCase() === 'accept')) given.push(['Accept', 'application/json']);
  }
  if (c.user !== undefined && !given.some(([n]) => n.toLowerCase() === 'authorization')) {
    given.push(['Authorization', basicAuth(c.user)]);
  }
  const headers = joinRepeated(given, c.notices);

  let body: Body | undefined;
  if (bodyText !== undefined) {
    const typed = headers.filter(([n]) => n.toLowerCase() === 'content-type').pop();
    const contentType = typed ? typed[1] : 'application/x-www-form-urlencoded';
    body = { contentType, content: bodyText };
    for (let k = headers.length - 1; k >= 0; k--)
      if (headers[k][0].toLowerCase() === 'content-type') headers.splice(k, 1);
  }

  const request: CurlRequest = { method, ...splitUrl(urlText) };
  if (headers.length > 0) request.headers = toRecord(new Map(headers));
  if (body) request.body = body;
  return { ok: true, request, notices: c.notices };
}

// --- what the core sends --------------------------------------------------------------------------------

const PLACEHOLDER = /(\{\{[^{}]*\}\})/;

/** A query name or value as the core writes one from the request's map; placeholders are filled in first. */
function queryEncode(text: string): string {
  return text
    .split(PLACEHOLDER)
    .map((piece, i) =>
      i % 2 === 1
        ? piece
        : encodeURIComponent(piece)
            .replace(/[!'()~]/g, (ch) => '%' + ch.charCodeAt(0).toString(16).toUpperCase())
            .replace(/%20/g, '+'),
    )
    .join('');
}

function queryDecode(text: string): string | undefined {
  try {
    return text
      .split(PLACEHOLDER)
      .map((piece, i) => (i % 2 === 1 ? piece : decodeURIComponent(piece.replace(/\+/g, ' '))))
      .join('');
  } catch {
    return undefined;
  }
}

/**
 * The query goes into the request's map only when the core would write it back as it stands: names unique and
 * in byte order (the map's order), every pair written as the core writes one. Any other query stays in the URL,
 * which the core sends as given.
 */
function splitUrl(text: string): Pick<CurlRequest, 'url' | 'query'> {
  const mark = text.indexOf('?');
  if (mark < 0 || text.includes('#')) return { url: text };
  const pairs: [string, string][] = [];
  for (const piece of text.slice(mark + 1).split('&')) {
    const eq = piece.indexOf('=');
    const [name, value] = eq < 0 ? [undefined, undefined] : [piece.slice(0, eq), piece.slice(eq + 1)];
    const key = name === undefined ? undefined : queryDecode(name);
    const content = value === undefined ? undefined : queryDecode(value);
    const written = key !== undefined && content !== undefined && queryEncode(key) + '=' + queryEncode(content);
    const ordered = pairs.length === 0 || byteOrder(pairs[pairs.length - 1][0], key ?? '') < 0;
    if (!key || written !== piece || !ordered) return { url: text };
    pairs.push([key, content as string]);
  }
  return { url: text.slice(0, mark), query: toRecord(new Map(pairs)) };
}

/**
 * Headers of one name given more than once. The core sends one line per map entry, in the map's order, so
 * differently spelled names that come in that order stay apart; any others become one line of values joined
 * by commas (semicolons for cookies), which is what HTTP takes them to mean.
 */
function joinRepeated(headers: [string, string][], notices: string[]): [string, string][] {
  const byLower = new Map<string, [string, string][]>();
  for (const h of headers) {
    const list = byLower.get(h[0].toLowerCase()) ?? [];
    list.push(h);
    byLower.set(h[0].toLowerCase(), list);
  }
  const out: [string, string][] = [];
  for (const [lower, list] of byLower) {
    // The body's type is sent beside a Content-Type header, so two of them cannot stay apart.
    const apart =
      list.length === 1 ||
      (lower !== 'content-type' && list.every((h, i) => i === 0 || byteOrder(list[i - 1][0], h[0]) < 0));
    if (apart) {
      out.push(...list);
      continue;
    }
    const glue = lower === 'cookie' ? '; ' : ', ';
    out.push([list[0][0], list.map(([, v]) => v).join(glue)]);
    notices.push(`the header ${list[0][0]} is given ${list.length} times; its values are sent on one line`);
  }
  return out;
}
