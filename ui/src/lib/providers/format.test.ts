import { describe, expect, it } from 'vitest';
import { defaultProviderName, fetchAge, rowTooltip, statusTooltip } from './format';

describe('provider formatting', () => {
  it('writes ages in seconds, minutes and hours, never below zero', () => {
    const cases: [number, string][] = [
      [-5_000, '0s ago'],
      [0, '0s ago'],
      [59_999, '59s ago'],
      [60_000, '1m ago'],
      [3_599_999, '59m ago'],
      [3_600_000, '1h ago'],
      [90_000_000, '25h ago'],
    ];
    for (const [elapsed, text] of cases) expect(fetchAge(1_000_000_000, 1_000_000_000 + elapsed)).toBe(text);
  });

  it('names a provider after host and port, else after its address', () => {
    const cases: [string, string][] = [
      ['http://localhost:8080/v3/api-docs', 'localhost:8080'],
      ['https://api.example.com:443/openapi.json', 'api.example.com'],
      ['http://[::1]:9000/spec', '[::1]:9000'],
      ['file:///tmp/spec.yaml', 'file:///tmp/spec.yaml'],
      ['/home/me/spec.yaml', '/home/me/spec.yaml'],
      ['localhost:8080/docs', 'localhost:8080/docs'],
    ];
    for (const [url, name] of cases) expect(defaultProviderName(url)).toBe(name);
  });

  it('says the cached spec is shown only for an offline provider with endpoints', () => {
    expect(statusTooltip('offline', 3)).toBe('offline — showing the last fetched spec');
    expect(statusTooltip('offline', 0)).toBe('offline');
    expect(statusTooltip('online', 3)).toBe('online');
    expect(statusTooltip('loading', 0)).toBe('loading');
  });

  it("adds the core's reason to the tooltips of an offline provider only", () => {
    const reason = 'spec resolution failed: cannot fetch http://x/spec: Could not connect to server';
    const cases: [Parameters<typeof statusTooltip>, string][] = [
      [['offline', 3, reason], `offline — showing the last fetched spec\n${reason}`],
      [['offline', 0, reason], `offline\n${reason}`],
      [['offline', 0, null], 'offline'],
      [['online', 3, reason], 'online'],
      [['loading', 0, reason], 'loading'],
    ];
    for (const [args, text] of cases) expect(statusTooltip(...args)).toBe(text);
    expect(rowTooltip('offline', reason)).toBe(`Click to expand · double-click to open\n${reason}`);
    expect(rowTooltip('online', null)).toBe('Click to expand · double-click to open');
  });
});
