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

/** A cURL command line for the request, one option a line. */
export function curlCommand(request: Request): string {
  const method = /^[A-Za-z]+$/.test(request.method) ? request.method : shellQuote(request.method);
  const lines = [`curl -X ${method} ${shellQuote(urlWithQuery(request))}`];
  const headers = request.headers ?? {};
  for (const [name, value] of Object.entries(headers)) lines.push(`  -H ${shellQuote(`${name}: ${value}`)}`);
  if (request.body) {
    if (!Object.keys(headers).some((n) => n.toLowerCase() === 'content-type')) {
      lines.push(`  -H ${shellQuote(`Content-Type: ${request.body.contentType}`)}`);
    }
    lines.push(`  -d ${shellQuote(request.body.content)}`);
  }
  return lines.join(' \\\n');
}
