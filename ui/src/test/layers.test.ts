import { describe, expect, it } from 'vitest';
import { fileURLToPath } from 'node:url';
import { check } from '../../scripts/layers.mjs';

const tree = (name: string) => fileURLToPath(new URL(`./layers/${name}`, import.meta.url));
const LAYERS = [['low'], ['mid', 'side'], ['top']];

describe('the layer check', () => {
  it('passes a tree whose folders point down through their faces', () => {
    expect(check(tree('good'), LAYERS)).toEqual([]);
  });

  it('names each loop, upward import, import past a face and folder in no layer', () => {
    const problems = check(tree('bad'), LAYERS);
    const cases: [string, RegExp][] = [
      ['a loop between two folders of one layer', /^folders import each other in a loop: mid, side\n/],
      ['an import from a lower layer', /^low\/ imports top\/, a layer above it: lib\/low\/index\.ts: \.\.\/top$/],
      ['an import of a file behind a face', /^lib\/top\/index\.ts imports '\.\.\/mid\/hidden' past mid\/index\.ts$/],
      ['a folder no layer declares', /^stray\/ is in no layer$/],
    ];
    for (const [what, pattern] of cases)
      expect(
        problems.filter((p) => pattern.test(p)),
        what,
      ).toHaveLength(1);
    expect(problems).toHaveLength(cases.length);
  });

  it('passes the interface itself', { timeout: 30_000 }, () => {
    expect(check(fileURLToPath(new URL('..', import.meta.url)))).toEqual([]);
  });
});
