/**
 * Runs `fn` in a task of its own once the next frame is drawn, or after `waitMs` when no frame comes (an idle
 * window may hold its frames back). Returns a function that calls it off.
 */
export function afterPaint(fn: () => void, waitMs = 100): () => void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    if (frames) cancelAnimationFrame(frame);
    fn();
  };
  const timer = setTimeout(once, waitMs);
  const frames = typeof requestAnimationFrame === 'function';
  const frame = frames ? requestAnimationFrame(() => setTimeout(once, 0)) : 0;
  return () => {
    done = true;
    clearTimeout(timer);
    if (frames) cancelAnimationFrame(frame);
  };
}
