import { describe, expect, it } from 'vitest';
import { normalisePreferences, parseStored, pollLabel, rootFontPx, roundHalfUp } from './preferences';

describe('normalisePreferences', () => {
  it.each([
    ['nothing stored', {}, { zoom: 100, specPollMs: 10000, vim: false }],
    ['a JSON array', [1, 2, 3], { zoom: 100, specPollMs: 10000, vim: false }],
    ['a JSON string', 'zoom', { zoom: 100, specPollMs: 10000, vim: false }],
    ['null', null, { zoom: 100, specPollMs: 10000, vim: false }],
    ['a number', 120, { zoom: 100, specPollMs: 10000, vim: false }],
    ['zoom below range', { zoom: 37 }, { zoom: 50, specPollMs: 10000, vim: false }],
    ['zoom above range', { zoom: 400 }, { zoom: 250, specPollMs: 10000, vim: false }],
    ['zoom as string', { zoom: '120' }, { zoom: 100, specPollMs: 10000, vim: false }],
    ['zoom half rounds up', { zoom: 105.5 }, { zoom: 106, specPollMs: 10000, vim: false }],
    ['zoom just under half', { zoom: 105.49 }, { zoom: 105, specPollMs: 10000, vim: false }],
    ['zoom infinite', { zoom: Infinity }, { zoom: 100, specPollMs: 10000, vim: false }],
    ['zoom NaN', { zoom: NaN }, { zoom: 100, specPollMs: 10000, vim: false }],
    ['zoom at bounds', { zoom: 50, specPollMs: 600000 }, { zoom: 50, specPollMs: 600000, vim: false }],
    ['poll too short', { specPollMs: 100 }, { zoom: 100, specPollMs: 2000, vim: false }],
    ['poll too long', { specPollMs: 1e9 }, { zoom: 100, specPollMs: 600000, vim: false }],
    ['poll negative infinite', { specPollMs: -Infinity }, { zoom: 100, specPollMs: 10000, vim: false }],
    ['poll fractional', { specPollMs: 2999.5 }, { zoom: 100, specPollMs: 3000, vim: false }],
    ['vim true', { vim: true }, { zoom: 100, specPollMs: 10000, vim: true }],
    ['vim truthy but not boolean', { vim: 1 }, { zoom: 100, specPollMs: 10000, vim: false }],
    ['vim as string', { vim: 'true' }, { zoom: 100, specPollMs: 10000, vim: false }],
  ])('%s', (_name, input, expected) => {
    expect(normalisePreferences(input)).toEqual(expected);
  });

  it('drops unknown keys and writes the keys in the order zoom, specPollMs, vim', () => {
    const out = normalisePreferences({ vim: true, extra: 1, specPollMs: 5000, zoom: 110 });
    expect(JSON.stringify(out)).toBe('{"zoom":110,"specPollMs":5000,"vim":true}');
  });
});

describe('stored preferences text', () => {
  it.each([
    [null, {}],
    ['', {}],
    ['{not json', {}],
    ['{"zoom":120}', { zoom: 120 }],
    ['[]', []],
  ])('parseStored(%j)', (text, expected) => {
    expect(parseStored(text)).toEqual(expected);
  });
});

describe('scale', () => {
  it('sizes the root font at 13 px times zoom / 100', () => {
    expect(rootFontPx(100)).toBe(13);
    expect(rootFontPx(110)).toBeCloseTo(14.3, 10);
    expect(rootFontPx(50)).toBe(6.5);
    expect(rootFontPx(250)).toBe(32.5);
  });

  it('rounds halves up, negative ones too', () => {
    expect([roundHalfUp(2.5), roundHalfUp(-2.5), roundHalfUp(-2.6), roundHalfUp(0.4)]).toEqual([3, -2, -3, 0]);
  });

  it('labels the presets in seconds', () => {
    expect([5000, 10000, 30000, 60000].map(pollLabel)).toEqual(['5s', '10s', '30s', '60s']);
  });
});
