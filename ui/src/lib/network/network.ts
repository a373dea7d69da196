import type { ClientCertOption, NetworkOptions } from '../bridge/contract';
import { shellQuote } from '../requestText/curl';

/**
 * Where a client key's passphrase comes from. It is never written to settings.json: "ask" asks once a session and
 * keeps the answer in memory. A secret-store source can be added as another value of this type.
 */
export type PassphraseSource = 'none' | 'ask';

export interface StoredClientCert {
  /** "host", "host:port" or "*.domain"; the first entry that matches a request's host is used. */
  host: string;
  certFile: string;
  /** PEM only; empty when the key is in the certificate file. */
  keyFile: string;
  certType: 'pem' | 'p12';
  passphrase: PassphraseSource;
}

export type ProxyMode = 'system' | 'none' | 'manual';
export type HttpVersionChoice = '1.1' | '2' | '2-prior-knowledge';

/** The "network" entry of settings.json. Proxy passwords and passphrases are never part of it. */
export interface NetworkPrefs {
  trustSystem: boolean;
  caFiles: string[];
  clientCerts: StoredClientCert[];
  proxy: ProxyMode;
  /** Without credentials: the user name is kept apart and the password only for the session. */
  proxyUrl: string;
  proxyUser: string;
  noProxy: string;
  httpVersion: HttpVersionChoice;
  /** Seconds; 0 means no limit. */
  connectTimeout: number;
  totalTimeout: number;
}

export const NETWORK_KEY = 'network';

export const DEFAULT_NETWORK: NetworkPrefs = {
  trustSystem: false,
  caFiles: [],
  clientCerts: [],
  proxy: 'system',
  proxyUrl: '',
  proxyUser: '',
  noProxy: '',
  httpVersion: '1.1',
  connectTimeout: 0,
  totalTimeout: 0,
};

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function seconds(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.min(value, 86_400) : 0;
}

function oneOf<T extends string>(value: unknown, choices: readonly T[], fallback: T): T {
  return choices.includes(value as T) ? (value as T) : fallback;
}

/** The stored entry as read back (the file is the user's): anything missing or malformed takes its default. */
export function normaliseNetwork(value: unknown): NetworkPrefs {
  const v = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const certs = Array.isArray(v.clientCerts) ? v.clientCerts : [];
  return {
    trustSystem: v.trustSystem === true,
    caFiles: Array.isArray(v.caFiles) ? v.caFiles.filter((f): f is string => typeof f === 'string' && f !== '') : [],
    clientCerts: certs
      .filter((c): c is Record<string, unknown> => !!c && typeof c === 'object')
      .map((c) => ({
        host: text(c.host),
        certFile: text(c.certFile),
        keyFile: text(c.keyFile),
        certType: oneOf(c.certType, ['pem', 'p12'] as const, 'pem'),
        passphrase: oneOf(c.passphrase, ['none', 'ask'] as const, 'none'),
      })),
    proxy: oneOf(v.proxy, ['system', 'none', 'manual'] as const, 'system'),
    proxyUrl: stripCredentials(text(v.proxyUrl)),
    proxyUser: text(v.proxyUser),
    noProxy: text(v.noProxy),
    httpVersion: oneOf(v.httpVersion, ['1.1', '2', '2-prior-knowledge'] as const, '1.1'),
    connectTimeout: seconds(v.connectTimeout),
    totalTimeout: seconds(v.totalTimeout),
  };
}

/** The host and port of an http(s) URL (default ports filled in), or undefined when it does not parse. */
export function hostAndPort(url: string): { host: string; port: number } | undefined {
  try {
    const u = new URL(url);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return undefined;
    const host = u.hostname.replace(/^\[(.*)\]$/, '$1').toLowerCase();
    return { host, port: u.port ? Number(u.port) : u.protocol === 'https:' ? 443 : 80 };
  } catch {
    return undefined;
  }
}

/** The certificate the core picks for this URL: the first whose pattern names its host (and port, when given). */
export function certForUrl(certs: readonly StoredClientCert[], url: string): StoredClientCert | undefined {
  const target = hostAndPort(url);
  if (!target) return undefined;
  return certs.find((c) => {
    const pattern = c.host.trim().toLowerCase();
    const m = /^(\[[^\]]*\]|[^:]*):(\d+)$/.exec(pattern);
    const name = (m ? m[1] : pattern).replace(/^\[(.*)\]$/, '$1');
    if (m && Number(m[2]) !== target.port) return false;
    if (name === '*') return true;
    if (name.startsWith('*.')) return target.host.endsWith(name.slice(1)) && target.host.length > name.length - 1;
    return name !== '' && name === target.host;
  });
}

/** The proxy URL without any user or password in it. */
export function stripCredentials(url: string): string {
  return url.replace(/^([a-z0-9+.-]+:\/\/)?[^/@]*@/i, '$1');
}

/** A proxy URL for display and messages: the password is never shown. */
export function redactProxy(url: string): string {
  return url.replace(/^([a-z0-9+.-]+:\/\/)?([^/:@]*):[^/@]*@/i, '$1$2:***@');
}

function withCredentials(url: string, user: string, password: string): string {
  if (!user) return url;
  const auth = encodeURIComponent(user) + (password ? ':' + encodeURIComponent(password) : '');
  const scheme = /^[a-z0-9+.-]+:\/\//i.exec(url)?.[0] ?? '';
  return scheme + auth + '@' + url.slice(scheme.length);
}

export interface SendSecrets {
  /** Passphrases given this session, by certificate file. */
  passphrases: ReadonlyMap<string, string>;
  proxyPassword: string;
}

/** What crosses to the core as `network`; undefined when everything is at its default, so a default send is unchanged. */
export function networkOptions(
  prefs: NetworkPrefs,
  verifyTls: boolean,
  secrets: SendSecrets,
): NetworkOptions | undefined {
  const o: NetworkOptions = {};
  if (prefs.trustSystem) o.trustSystem = true;
  if (prefs.caFiles.length > 0) o.caFiles = [...prefs.caFiles];
  if (!verifyTls) o.verifyTls = false;
  const certs = prefs.clientCerts.filter((c) => c.host.trim() !== '' && c.certFile.trim() !== '');
  if (certs.length > 0) {
    o.clientCerts = certs.map((c): ClientCertOption => {
      const out: ClientCertOption = { host: c.host.trim(), certFile: c.certFile.trim(), certType: c.certType };
      if (c.certType === 'pem' && c.keyFile.trim() !== '') out.keyFile = c.keyFile.trim();
      const pass = secrets.passphrases.get(c.certFile.trim());
      if (pass !== undefined) out.passphrase = pass;
      return out;
    });
  }
  if (prefs.proxy !== 'system') o.proxy = prefs.proxy;
  if (prefs.proxy === 'manual') {
    o.proxyUrl = withCredentials(prefs.proxyUrl.trim(), prefs.proxyUser, secrets.proxyPassword);
    if (prefs.noProxy.trim() !== '') o.noProxy = prefs.noProxy.trim();
  }
  if (prefs.httpVersion !== '1.1') o.httpVersion = prefs.httpVersion;
  if (prefs.connectTimeout > 0) o.connectTimeoutMs = Math.round(prefs.connectTimeout * 1000);
  if (prefs.totalTimeout > 0) o.timeoutMs = Math.round(prefs.totalTimeout * 1000);
  return Object.keys(o).length > 0 ? o : undefined;
}

/**
 * curl's options for the settings that are not the defaults, one per line, so that the copied command sends the
 * same request. Secrets stay out: curl asks for a key's passphrase, and for the proxy password when given only
 * the user.
 */
export function curlOptions(prefs: NetworkPrefs, url: string, verifyTls: boolean): string[] {
  const lines: string[] = [];
  // The system's hashed folder: curl keeps it next to a --cacert file.
  if (prefs.trustSystem) lines.push('--capath /etc/ssl/certs');
  for (const file of prefs.caFiles) lines.push(`--cacert ${shellQuote(file)}`);
  if (!verifyTls) lines.push('-k');
  const cert = certForUrl(prefs.clientCerts, url);
  if (cert && cert.certFile.trim() !== '') {
    // curl reads a colon in --cert as the start of a passphrase.
    lines.push(`--cert ${shellQuote(cert.certFile.trim().replace(/:/g, '\\:'))}`);
    if (cert.certType === 'p12') lines.push('--cert-type P12');
    else if (cert.keyFile.trim() !== '') lines.push(`--key ${shellQuote(cert.keyFile.trim())}`);
  }
  if (prefs.proxy === 'none') lines.push(`--noproxy '*'`);
  if (prefs.proxy === 'manual' && prefs.proxyUrl.trim() !== '') {
    lines.push(`--proxy ${shellQuote(prefs.proxyUrl.trim())}`);
    if (prefs.proxyUser) lines.push(`--proxy-user ${shellQuote(prefs.proxyUser)}`);
    if (prefs.noProxy.trim() !== '') lines.push(`--noproxy ${shellQuote(prefs.noProxy.trim())}`);
  }
  if (prefs.httpVersion === '2') lines.push('--http2');
  if (prefs.httpVersion === '2-prior-knowledge') lines.push('--http2-prior-knowledge');
  if (prefs.connectTimeout > 0) lines.push(`--connect-timeout ${prefs.connectTimeout}`);
  if (prefs.totalTimeout > 0) lines.push(`--max-time ${prefs.totalTimeout}`);
  return lines;
}
