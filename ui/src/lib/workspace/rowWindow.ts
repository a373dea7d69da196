/** Rows drawn beyond each edge of the view, so that a short scroll shows no gap before the next draw. */
export const OVERSCAN = 8;

/**
 * The rows [start, end) to draw of `count` rows of `rowHeight` pixels, when the view shows `height` pixels
 * from `top` (measured from the first row; negative while the rows start below the view's top).
 */
export function rowWindow(
  count: number,
  rowHeight: number,
  top: number,
  height: number,
): { start: number; end: number } {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const clamp = (n: number, lo: number) => Math.min(count, Math.max(lo, n));
  const start = clamp(Math.floor(top / rowHeight) - OVERSCAN, 0);
  const end = clamp(Math.ceil((top + Math.max(0, height)) / rowHeight) + OVERSCAN, start);
  return { start, end };
}
