// What completion offers in the request text, from the text, the cursor and the active document.

import { HTTP_METHODS, type FieldDoc, type ParamDoc, type Request, type ResolvedEndpoint } from '../core/types';
import { nameInText, parseRequestText } from '../requestText/requestText';

export const TRIGGER_CHARACTERS = ['{', '"'];

export const COMMON_HEADERS = [
  'Accept',
  'Authorization',
  'Content-Type',
  'Accept-Encoding',
  'Accept-Language',
  'Cache-Control',
  'User-Agent',
  'X-Request-Id',
  'Cookie',
  'If-None-Match',
  'Origin',
];

export type CompletionKind = 'variable' | 'field' | 'keyword' | 'header';

export interface CompletionEntry {
  kind: CompletionKind;
  label: string;
  insertText: string;
  detail?: string;
  documentation?: string;
  filterText?: string;
}

export interface CompletionInput {
  /** The whole text, lines split at "\n". */
  text: string;
  /** 0-based line and column of the cursor. */
  line: number;
  column: number;
  /** 0-based start and end columns of the word at the cursor. */
  wordStart: number;
  wordEnd: number;
  envVariables: Record<string, string>;
  requests: Request[];
  resolvedRequests: ResolvedEndpoint[];
}

export interface CompletionResult {
  context: 'variables' | 'fields' | 'methodsAndHeaders';
  /** 0-based columns of the text the chosen entry replaces. */
  replaceStart: number;
  replaceEnd: number;
  entries: CompletionEntry[];
}

const PLACEHOLDER = /\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g;

function paramsOf(endpoints: ResolvedEndpoint[]): ParamDoc[] {
  return endpoints.flatMap((e) => e.parameters);
}

function placeholderNames(request: Request): string[] {
  const texts = [
    request.url,
    ...Object.values(request.query ?? {}),
    ...Object.values(request.headers ?? {}),
    request.body?.content ?? '',
  ];
  return texts.flatMap((t) => [...t.matchAll(PLACEHOLDER)].map((m) => m[1]));
}

function withDocs(entry: CompletionEntry, param: ParamDoc | undefined, defaultType?: string): CompletionEntry {
  if (!param) return entry;
  const detail = param.schemaType || defaultType;
  return {
    ...entry,
    ...(detail ? { detail } : {}),
    ...(param.description ? { documentation: param.description } : {}),
  };
}

function variableEntries(input: CompletionInput): CompletionEntry[] {
  const params = paramsOf(input.resolvedRequests);
  const names = new Set<string>([
    ...Object.keys(input.envVariables),
    ...input.requests.flatMap(placeholderNames),
    ...params.map((p) => p.name),
  ]);
  return [...names].map((name) =>
    withDocs(
      { kind: 'variable', label: name, insertText: name },
      params.find((p) => p.name === name),
      'string',
    ),
  );
}

function flattenFields(fields: FieldDoc[], parent: string, out: CompletionEntry[], filterPrefix: string): void {
  for (const f of fields) {
    const path = parent === '' ? f.name : `${parent}.${f.name}`;
    out.push({
      kind: 'field',
      label: path,
      insertText: `"${f.name}": `,
      ...(f.schemaType ? { detail: f.schemaType } : {}),
      ...(f.description ? { documentation: f.description } : {}),
      filterText: filterPrefix + f.name,
    });
    flattenFields(f.children, path, out, filterPrefix);
  }
}

function fieldEntries(blockName: string, resolved: ResolvedEndpoint[], quoted: boolean): CompletionEntry[] {
  const endpoint = resolved.find((e) => nameInText(e.request) === blockName);
  const doc = endpoint?.bodyDoc;
  if (!doc || !doc.contentType.toLowerCase().includes('json')) return [];
  const out: CompletionEntry[] = [];
  flattenFields(doc.fields, '', out, quoted ? '"' : '');
  return out;
}

function methodAndHeaderEntries(before: string, input: CompletionInput): CompletionEntry[] {
  const out: CompletionEntry[] = [];
  if (/^[A-Za-z]*$/.test(before)) {
    for (const m of HTTP_METHODS) out.push({ kind: 'keyword', label: m, insertText: `${m} ` });
  }
  const headerParams = paramsOf(input.resolvedRequests).filter((p) => p.location === 'header');
  const names = new Set<string>([...COMMON_HEADERS, ...input.requests.flatMap((r) => Object.keys(r.headers ?? {}))]);
  for (const name of names) {
    out.push(
      withDocs(
        { kind: 'header', label: name, insertText: `${name}: ` },
        headerParams.find((p) => p.name === name),
      ),
    );
  }
  return out;
}

export function completionAt(input: CompletionInput): CompletionResult {
  const lineText = input.text.split('\n')[input.line] ?? '';
  const before = lineText.slice(0, input.column);
  const word = { replaceStart: input.wordStart, replaceEnd: input.wordEnd };

  if (/\{\{\s*[A-Za-z0-9_]*$/.test(before)) {
    return { context: 'variables', ...word, entries: variableEntries(input) };
  }

  const block = parseRequestText(input.text).find(
    (b) => b.bodyStartLine !== undefined && b.bodyStartLine <= input.line && input.line <= b.endLine,
  );
  if (block) {
    const quoted = input.wordStart > 0 && lineText[input.wordStart - 1] === '"';
    return {
      context: 'fields',
      replaceStart: quoted ? input.wordStart - 1 : input.wordStart,
      replaceEnd: input.wordEnd,
      entries: fieldEntries(block.name, input.resolvedRequests, quoted),
    };
  }

  return { context: 'methodsAndHeaders', ...word, entries: methodAndHeaderEntries(before, input) };
}
