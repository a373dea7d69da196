const KNOWN = new Set(['GET', 'POST', 'PUT', 'PATCH', 'DELETE']);

/** The CSS variable holding a method's colour; unknown methods take the quiet text colour. */
export function methodColorVar(method: string): string {
  const m = method.toUpperCase();
  return KNOWN.has(m) ? `--method-${m.toLowerCase()}` : '--method-other';
}
