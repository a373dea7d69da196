import { describe, expect, it } from 'vitest';
import { MASK, maskValues } from './mask';

describe('maskValues', () => {
  it.each<[string, string, string[], string]>([
    ['nothing to mask', 'plain text', [], 'plain text'],
    ['every occurrence', 'a=t0k&b=t0k', ['t0k'], `a=${MASK}&b=${MASK}`],
    ['a longer value holding a shorter one is masked whole', 'Bearer abc123', ['abc', 'abc123'], `Bearer ${MASK}`],
    ['an empty value masks nothing', 'abc', [''], 'abc'],
    ['values with pattern characters are taken literally', 'x.*y x+y', ['.*', 'x+y'], `x${MASK}y ${MASK}`],
  ])('%s', (_name, text, values, masked) => {
    expect(maskValues(text, values)).toBe(masked);
  });
});
