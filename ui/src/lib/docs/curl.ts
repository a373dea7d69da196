import type { Request } from '../core/types';

/** One shell word in single quotes; a quote inside closes, escapes and reopens, so nothing breaks out. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

/** The URL with the request's query entries appended as written; placeholders stay as they are. */
export function urlWithQuery(request: Pick<Request, 'url' | 'query'>): string {
  const entries = Object.entries(request.query ?? {});
  if (entries.length === 0) return request.url;
  const query = entries.map(([k, v]) => `${k}=${v}`).join('&');
  return request.url + (request.url.includes('?') ? '&' : '?') + query;
}

// curl removes a header given with an empty value; "name;" sends it empty, as the program does.
function headerOption(name: string, value: string): string {
  return `  -H ${shellQuote(value.trim() === '' ? `${name};` : `${name}: ${value}`)}`;
}

/**
 * A cURL command line for the request, one option a line, that sends what the program sends: the URL without
 * curl's globbing of "{}[]", the body as given (never a file named after an "@"), a blank header value as an
 * empty header rather than curl's removal of it, and HEAD without waiting for a body that never comes.
 */
export function curlCommand(request: Request, options: readonly string[] = []): string {
  const method = /^[A-Za-z]+$/.test(request.method) ? request.method : shellQuote(request.method);
  const verb = request.method === 'HEAD' ? '--head' : `-X ${method}`;
  const lines = [`curl --globoff ${verb} ${shellQuote(urlWithQuery(request))}`];
  const headers = request.headers ?? {};
  for (const [name, value] of Object.entries(headers)) {
    // curl reads a header argument starting with "@" as a file of headers; no such name is valid in HTTP.
    if (name.startsWith('@')) continue;
    lines.push(headerOption(name, value));
  }
  if (request.body) {
    if (!Object.keys(headers).some((n) => n.toLowerCase() === 'content-type')) {
      lines.push(headerOption('Content-Type', request.body.contentType));
    }
    lines.push(`  --data-raw ${shellQuote(request.body.content)}`);
  }
  for (const option of options) lines.push(`  ${option}`);
  return lines.join(' \\\n');
}
