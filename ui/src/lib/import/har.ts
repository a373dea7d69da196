// HAR 1.2, as saved from a browser's network panel (import only).

import type { Request } from '../core/types';
import {
  asArray,
  asText,
  cleanName,
  finish,
  formEncode,
  isObject,
  keepContentType,
  Losses,
  multipart,
  parseQuery,
  placeHeaders,
  placeQuery,
  splitUrl,
  toMethod,
  UniqueNames,
  type ImportResult,
} from './common';

export function isHar(doc: unknown): boolean {
  return isObject(doc) && isObject(doc.log) && Array.isArray(doc.log.entries);
}

// Set by the sender for every request, so a recorded value would only be stale.
const IMPLIED = new Set(['content-length', 'host', 'connection', 'transfer-encoding']);

function pathOf(url: string): string {
  const m = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*([^?#]*)/i.exec(url);
  return m && m[1] !== '' ? m[1] : '/';
}

function readBody(request: Request, post: unknown, contentType: string | undefined, losses: Losses, where: string) {
  if (!isObject(post)) return;
  const mime = asText(post.mimeType);
  const type = contentType ?? (mime || 'text/plain');
  if (typeof post.text === 'string') {
    request.body = { contentType: type, content: post.text };
    return;
  }
  const fields: [string, string][] = [];
  for (const p of asArray(post.params)) {
    if (!isObject(p)) continue;
    if (asText(p.fileName) !== '') losses.add(`file field ${asText(p.name)} of a multipart form`, where);
    else fields.push([asText(p.name), asText(p.value)]);
  }
  if (mime.startsWith('multipart/form-data')) request.body = multipart(fields);
  else if (fields.length > 0) request.body = { contentType: type, content: formEncode(fields) };
}

export function importHar(doc: unknown, fallbackName: string): ImportResult {
  const log = isObject(doc) && isObject(doc.log) ? doc.log : {};
  const losses = new Losses();
  const names = new UniqueNames();
  const requests: Request[] = [];
  const collectionName = cleanName(fallbackName, 'Imported requests');
  let responses = 0;
  for (const entry of asArray(log.entries)) {
    if (!isObject(entry) || !isObject(entry.request)) continue;
    const r = entry.request;
    const url = asText(r.url);
    const label = cleanName(`${asText(r.method).toUpperCase()} ${pathOf(url)}`, 'Untitled');
    if (isObject(entry.response) && typeof entry.response.status === 'number' && entry.response.status > 0) responses++;
    const method = toMethod(r.method);
    if (method === undefined) {
      losses.add(`request with the method ${asText(r.method)} (left out)`, label);
      continue;
    }
    const request: Request = { name: names.claim(label), protocol: 'http', method, url: '' };
    const { base, query } = splitUrl(url);
    placeQuery(request, base, query === undefined ? [] : parseQuery(query), query ?? '');
    const headers: [string, string][] = [];
    for (const h of asArray(r.headers)) {
      if (!isObject(h)) continue;
      const name = asText(h.name);
      if (name.startsWith(':') || IMPLIED.has(name.toLowerCase())) {
        losses.add(`header ${name.toLowerCase()}, which the sender sets itself`, request.name);
      } else {
        headers.push([name, asText(h.value)]);
      }
    }
    const contentType = placeHeaders(request, headers, losses, request.name);
    readBody(request, r.postData, contentType, losses, request.name);
    keepContentType(request, contentType);
    requests.push(request);
  }
  if (responses > 0) losses.add(`${responses} recorded responses`, collectionName);
  return finish(collectionName, requests, [], losses);
}
