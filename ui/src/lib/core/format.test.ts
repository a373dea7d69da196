import { describe, expect, it } from 'vitest';
import { bodyFileName, bodySize, formatBytes, formatDuration, statusTone, statusToneName } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 kB'],
    [1536, '1.5 kB'],
    [1048575, '1024.0 kB'],
    [1048576, '1.0 MB'],
    [3 * 1048576, '3.0 MB'],
  ])('%i bytes → %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it('measures bodies in UTF-8 bytes', () => {
    expect(bodySize('abc')).toBe(3);
    expect(bodySize('é')).toBe(2);
    expect(bodySize('€😀')).toBe(7);
    // Counted as an encoder would write them, lone surrogates included.
    for (const text of ['a\u{7ff}\u{800}\u{ffff}\u{10000}', '\ud800x', 'x\udc00', '\ud83d', '\udc00\ud800', '😀😀']) {
      expect(bodySize(text)).toBe(new TextEncoder().encode(text).length);
    }
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0 ms'],
    [999, '999 ms'],
    [1000, '1.00 s'],
    [1234, '1.23 s'],
    [61000, '61.00 s'],
  ])('%i ms → %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('statusTone', () => {
  it.each([
    [0, 'muted'],
    [101, 'muted'],
    [199, 'muted'],
    [200, 'success'],
    [204, 'success'],
    [299, 'success'],
    [300, 'warning'],
    [304, 'warning'],
    [399, 'warning'],
    [400, 'destructive'],
    [404, 'destructive'],
    [500, 'destructive'],
    [599, 'destructive'],
  ])('%i is %s', (code, tone) => {
    expect(statusToneName(code)).toBe(tone);
  });

  it('names the theme colours', () => {
    expect([200, 304, 404, 0].map(statusTone)).toEqual([
      'var(--success)',
      'var(--warning)',
      'var(--destructive)',
      'var(--muted-foreground)',
    ]);
  });
});

describe('bodyFileName', () => {
  it.each([
    ['the request name', { name: 'Get user', url: 'https://x/users/1' }, 'Get user'],
    ['no name: the last part of the path', { name: '', url: 'https://x/files/report.csv?day=1#top' }, 'report.csv'],
    ['a trailing slash', { name: ' ', url: 'https://x/files/' }, 'files'],
    ['path characters never lead elsewhere', { name: '../../etc/passwd', url: 'https://x/' }, 'etc-passwd'],
    ['a hidden-file name loses its dots', { name: '.env', url: 'https://x/' }, 'env'],
    ['letters of any script stay', { name: 'Café Ünïcode', url: 'https://x/' }, 'Café Ünïcode'],
    ['nothing usable', { name: '///', url: '' }, 'response'],
  ])('%s', (_, request, expected) => {
    expect(bodyFileName(request)).toBe(expected);
  });
  it('no request at all', () => expect(bodyFileName(null)).toBe('response'));
});
