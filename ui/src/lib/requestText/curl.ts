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

/** The environment variable that carries a secret to a shell or the command line (as corvane-cli reads it). */
export function secretVariable(name: string): string {
  return `CORVANE_SECRET_${name.replace(/[^A-Za-z0-9_]/g, '_')}`;
}

/**
 * One shell word for a text in which each {{secret}} placeholder becomes a "$CORVANE_SECRET_<NAME>" reference the
 * shell expands, so a copied command carries no secret's value; everything else is quoted as it is.
 */
export function shellWord(text: string, secrets: readonly string[] = []): string {
  if (secrets.length === 0) return shellQuote(text);
  const names = new Set(secrets);
  let word = '';
  let from = 0;
  for (const match of text.matchAll(/\{\{(.*?)\}\}/g)) {
    if (!names.has(match[1])) continue;
    if (match.index > from) word += shellQuote(text.slice(from, match.index));
    word += `"$${secretVariable(match[1])}"`;
    from = match.index + match[0].length;
  }
  if (from < text.length || word === '') word += shellQuote(text.slice(from));
  return word;
}

// curl removes a header given with an empty value; "name;" sends it empty, as the program does.
function headerOption(name: string, value: string, secrets: readonly string[]): string {
  return `  -H ${shellWord(value.trim() === '' ? `${name};` : `${name}: ${value}`, secrets)}`;
}

/**
 * A cURL command line for the request, one option a line, that sends what the program sends: the URL without
 * curl's globbing of "{}[]", the body as given (never a file named after an "@"), a blank header value as an
 * empty header rather than curl's removal of it, and HEAD without waiting for a body that never comes. The
 * placeholders of secrets (names of the environment's secrets) become references to their shell variables.
 */
export function curlCommand(
  request: Request,
  options: readonly string[] = [],
  secrets: readonly string[] = [],
): string {
  const method = /^[A-Za-z]+$/.test(request.method) ? request.method : shellQuote(request.method);
  const verb = request.method === 'HEAD' ? '--head' : `-X ${method}`;
  const lines = [`curl --globoff ${verb} ${shellWord(urlWithQuery(request), secrets)}`];
  const headers = request.headers ?? {};
  for (const [name, value] of Object.entries(headers)) {
    // curl reads a header argument starting with "@" as a file of headers; no such name is valid in HTTP.
    if (name.startsWith('@')) continue;
    lines.push(headerOption(name, value, secrets));
  }
  if (request.body) {
    if (!Object.keys(headers).some((n) => n.toLowerCase() === 'content-type')) {
      lines.push(headerOption('Content-Type', request.body.contentType, secrets));
    }
    lines.push(`  --data-raw ${shellWord(request.body.content, secrets)}`);
  }
  for (const option of options) lines.push(`  ${option}`);
  return lines.join(' \\\n');
}
