import { describe, expect, it } from 'vitest';
import { curlCommand } from '../requestText/curl';
import {
  DEFAULT_NETWORK,
  certForUrl,
  curlOptions,
  networkOptions,
  normaliseNetwork,
  redactProxy,
  stripCredentials,
  type NetworkPrefs,
  type StoredClientCert,
} from './network';

const cert = (host: string, certFile = host): StoredClientCert => ({
  host,
  certFile,
  keyFile: '',
  certType: 'pem',
  passphrase: 'none',
});
const NO_SECRETS = { passphrases: new Map<string, string>(), proxyPassword: '' };
const prefs = (p: Partial<NetworkPrefs>): NetworkPrefs => ({ ...DEFAULT_NETWORK, ...p });

describe('network settings', () => {
  it('send nothing extra while everything is at its default', () => {
    expect(networkOptions(DEFAULT_NETWORK, true, NO_SECRETS)).toBeUndefined();
    expect(curlOptions(DEFAULT_NETWORK, 'https://api.example.com/', true)).toEqual([]);
    expect(networkOptions(normaliseNetwork(undefined), true, NO_SECRETS)).toBeUndefined();
  });

  it('read back whatever the file holds, keeping only what is well formed and never a credential', () => {
    expect(
      normaliseNetwork({
        trustSystem: 'yes',
        caFiles: ['/a.pem', 3, ''],
        clientCerts: [null, { host: 'h', certFile: 'c', certType: 'der', passphrase: 'hunter2' }],
        proxy: 'auto',
        proxyUrl: 'http://user:secret@proxy:3128',
        httpVersion: '3',
        connectTimeout: -1,
        totalTimeout: 2.5,
      }),
    ).toEqual({
      ...DEFAULT_NETWORK,
      caFiles: ['/a.pem'],
      clientCerts: [{ host: 'h', certFile: 'c', keyFile: '', certType: 'pem', passphrase: 'none' }],
      proxyUrl: 'http://proxy:3128',
      totalTimeout: 2.5,
    });
  });

  it.each([
    ['https://api.example.com/x', 'api.example.com'],
    ['https://api.example.com:8443/x', 'api.example.com:8443'],
    ['https://deep.api.example.com/', '*.example.com'],
    ['https://example.com/', undefined],
    ['http://[::1]:9000/', '[::1]:9000'],
    ['https://EXAMPLE.org/', 'example.org'],
    ['not a url', undefined],
  ])('pick the certificate for %s as the core does', (url, host) => {
    const certs = [
      cert('api.example.com:8443'),
      cert('*.example.com'),
      cert('[::1]:9000'),
      cert('Example.ORG', 'example.org'),
    ];
    const byHost = { 'api.example.com': '*.example.com' } as Record<string, string>;
    expect(certForUrl(certs, url)?.certFile).toBe(host === undefined ? undefined : (byHost[host] ?? host));
  });

  it('carry every setting to the core, the secrets of this session included', () => {
    const p = prefs({
      trustSystem: true,
      caFiles: ['/ca.pem'],
      clientCerts: [
        { host: 'api.example.com', certFile: '/c.pem', keyFile: '/k.pem', certType: 'pem', passphrase: 'ask' },
        { host: '', certFile: '/half.pem', keyFile: '', certType: 'pem', passphrase: 'none' },
      ],
      proxy: 'manual',
      proxyUrl: 'http://proxy:3128',
      proxyUser: 'ann b',
      noProxy: 'localhost',
      httpVersion: '2',
      connectTimeout: 1.5,
      totalTimeout: 30,
    });
    const secrets = { passphrases: new Map([['/c.pem', 'pw']]), proxyPassword: 'p@ss' };
    expect(networkOptions(p, false, secrets)).toEqual({
      trustSystem: true,
      caFiles: ['/ca.pem'],
      verifyTls: false,
      clientCerts: [
        { host: 'api.example.com', certFile: '/c.pem', keyFile: '/k.pem', certType: 'pem', passphrase: 'pw' },
      ],
      proxy: 'manual',
      proxyUrl: 'http://ann%20b:p%40ss@proxy:3128',
      noProxy: 'localhost',
      httpVersion: '2',
      connectTimeoutMs: 1500,
      timeoutMs: 30000,
    });
  });

  it('copy a cURL command that sends the same request, without any secret', () => {
    const p = prefs({
      caFiles: ["/it's/ca.pem"],
      clientCerts: [{ host: '*', certFile: 'C:/c.p12', keyFile: '', certType: 'p12', passphrase: 'ask' }],
      proxy: 'manual',
      proxyUrl: 'http://proxy:3128',
      proxyUser: 'ann',
      httpVersion: '2-prior-knowledge',
      totalTimeout: 5,
    });
    const command = curlCommand({ name: '', method: 'GET', url: 'http://h/' }, curlOptions(p, 'http://h/', false));
    expect(command).toBe(
      [
        "curl --globoff -X GET 'http://h/'",
        `  --cacert '/it'\\''s/ca.pem'`,
        '  -k',
        "  --cert 'C\\:/c.p12'",
        '  --cert-type P12',
        "  --proxy 'http://proxy:3128'",
        "  --proxy-user 'ann'",
        '  --http2-prior-knowledge',
        '  --max-time 5',
      ].join(' \\\n'),
    );
    expect(curlOptions(prefs({ proxy: 'none', trustSystem: true, httpVersion: '2' }), 'https://h/', true)).toEqual([
      '--capath /etc/ssl/certs',
      "--noproxy '*'",
      '--http2',
    ]);
  });

  it.each([
    ['http://u:p@h:1', 'http://u:***@h:1', 'http://h:1'],
    ['socks5h://user:pa:ss@proxy/', 'socks5h://user:***@proxy/', 'socks5h://proxy/'],
    ['http://u@h:1', 'http://u@h:1', 'http://h:1'],
    ['http://h:1/a@b', 'http://h:1/a@b', 'http://h:1/a@b'],
  ])('never show the password of %s', (url, shown, stripped) => {
    expect(redactProxy(url)).toBe(shown);
    expect(stripCredentials(url)).toBe(stripped);
  });
});
