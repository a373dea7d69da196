/** What stands for a secret's value wherever a text is kept or shown outside the request itself. */
export const MASK = '••••••';

/**
 * The text with every occurrence of each value replaced by the mask, longest values first so that a value holding
 * another is masked whole. Empty values are left alone: they would mask the spaces between every character.
 */
export function maskValues(text: string, values: Iterable<string>): string {
  const sorted = [...new Set(values)].filter((v) => v !== '').sort((a, b) => b.length - a.length);
  let out = text;
  for (const value of sorted) out = out.split(value).join(MASK);
  return out;
}
