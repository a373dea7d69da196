import { describe, expect, it } from 'vitest';
import { byDomain, expiryText, readJar, withoutCookies } from './jar';

const JAR = [
  '# Netscape HTTP Cookie File',
  '#HttpOnly_api.example.com\tFALSE\t/\tTRUE\t0\tsid\ts1',
  '.example.com\tTRUE\t/docs\tFALSE\t1893456000\tlang\ten',
  'api.example.com\tFALSE\t/\tFALSE\t0\tab\tb',
  'not a cookie line',
  '127.0.0.1\tFALSE\t/\tFALSE\t0\tk\tv=with\ttab',
  '',
].join('\n');

describe('readJar', () => {
  it('reads the seven columns and the HttpOnly marker, skipping comments and other lines', () => {
    const cookies = readJar(JAR);
    expect(cookies.map((c) => c.name)).toEqual(['sid', 'lang', 'ab']);
    expect(cookies[0]).toMatchObject({ domain: 'api.example.com', httpOnly: true, secure: true, expires: 0 });
    expect(cookies[1]).toMatchObject({ domain: 'example.com', subdomains: true, path: '/docs', expires: 1893456000 });
    expect(readJar('a\tb\r\n')).toEqual([]);
  });
});

describe('withoutCookies', () => {
  it('drops exactly the lines of the given cookies', () => {
    const [sid, , ab] = readJar(JAR);
    const left = withoutCookies(JAR, [sid, ab]);
    expect(readJar(left).map((c) => c.name)).toEqual(['lang']);
    expect(left.startsWith('# Netscape HTTP Cookie File\n')).toBe(true);
    expect(withoutCookies(JAR.replaceAll('\n', '\r\n'), [sid])).not.toContain('sid');
  });
});

describe('byDomain', () => {
  it('groups by domain in order, names sorted within each', () => {
    expect(byDomain(readJar(JAR)).map(([d, list]) => [d, list.map((c) => c.name)])).toEqual([
      ['api.example.com', ['ab', 'sid']],
      ['example.com', ['lang']],
    ]);
  });
});

describe('expiryText', () => {
  it('says session for a session cookie, else the UTC time', () => {
    const [sid, lang] = readJar(JAR);
    expect(expiryText(sid)).toBe('session');
    expect(expiryText(lang)).toBe('2030-01-01 00:00');
  });
});
