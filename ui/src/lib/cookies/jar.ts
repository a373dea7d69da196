// The lines of a Netscape cookie file, as the core gives them back after a send: the view lists them and drops
// some. The core (libcurl's cookie engine) is what reads Set-Cookie and decides what is sent; this only reads the
// file's seven tab-separated columns for showing.

export interface JarCookie {
  domain: string;
  /** The cookie is sent to subdomains too (it came with a Domain attribute). */
  subdomains: boolean;
  path: string;
  secure: boolean;
  httpOnly: boolean;
  /** Seconds since the epoch; 0 for a cookie that ends with the session. */
  expires: number;
  name: string;
  value: string;
  /** The file line it was read from, which identifies it for deleting. */
  line: string;
}

const HTTP_ONLY = '#HttpOnly_';

/** The cookies of a jar text, in file order; comments and lines that are not cookies are skipped. */
export function readJar(text: string): JarCookie[] {
  const out: JarCookie[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const httpOnly = line.startsWith(HTTP_ONLY);
    if (line === '' || (line.startsWith('#') && !httpOnly)) continue;
    const cols = (httpOnly ? line.slice(HTTP_ONLY.length) : line).split('\t');
    if (cols.length !== 7) continue;
    const [domain, subdomains, path, secure, expires, name, value] = cols;
    out.push({
      domain: domain.startsWith('.') ? domain.slice(1) : domain,
      subdomains: subdomains === 'TRUE',
      path,
      secure: secure === 'TRUE',
      httpOnly,
      expires: Number(expires) || 0,
      name,
      value,
      line,
    });
  }
  return out;
}

/** The jar text without the given cookies. */
export function withoutCookies(text: string, drop: readonly JarCookie[]): string {
  const gone = new Set(drop.map((c) => c.line));
  return text
    .split('\n')
    .filter((raw) => !gone.has(raw.endsWith('\r') ? raw.slice(0, -1) : raw))
    .join('\n');
}

/** Cookies grouped by domain, domains in alphabetical order, cookies by name within one. */
export function byDomain(cookies: readonly JarCookie[]): [string, JarCookie[]][] {
  const groups = new Map<string, JarCookie[]>();
  for (const c of cookies) groups.set(c.domain, [...(groups.get(c.domain) ?? []), c]);
  return [...groups.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([d, list]) => [d, [...list].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))]);
}

/** When a cookie ends, for the list. */
export function expiryText(cookie: JarCookie): string {
  if (cookie.expires === 0) return 'session';
  return new Date(cookie.expires * 1000).toISOString().slice(0, 16).replace('T', ' ');
}
