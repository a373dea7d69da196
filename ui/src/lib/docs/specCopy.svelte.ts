import type { ResolvedEndpoint } from '../core/types';
import type { CopyState } from './model';

/** The subset of a document that the ticked endpoints need, or nothing when they match none. */
export type SubsetSource = (ticked: ResolvedEndpoint[]) => unknown;

/** Writes a text, or one still being made, to the clipboard. */
export type ClipboardWriter = (text: string | Promise<string>) => Promise<void>;

// The clipboard takes a write only within the user's gesture: a text still being made (read from the cache,
// subset by the worker) is handed over as the promise of an item, which the clipboard waits for.
const writeClipboard: ClipboardWriter = (text) =>
  typeof text === 'string'
    ? navigator.clipboard.writeText(text)
    : navigator.clipboard.write([
        new ClipboardItem({ 'text/plain': text.then((t) => new Blob([t], { type: 'text/plain' })) }),
      ]);

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The spec-copy button's state: one copy at a time, then back to idle after a while. */
export class SpecCopy {
  state = $state<CopyState>('idle');
  error = $state<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private write: ClipboardWriter = writeClipboard) {}

  async copy(source: SubsetSource | null | undefined, ticked: readonly ResolvedEndpoint[]): Promise<void> {
    if (!source || this.state === 'busy') return;
    this.state = 'busy';
    this.error = null;
    try {
      const made = source([...ticked]);
      const textOf = (subset: unknown) => {
        if (!subset) throw new Error('the selected endpoints no longer match the spec');
        return JSON.stringify(subset, null, 2);
      };
      // Written in the same turn as the press (the clipboard wants the user's gesture), made or not.
      const text = made instanceof Promise ? made.then(textOf) : textOf(made);
      await Promise.all([this.write(text), text]);
      this.state = 'copied';
    } catch (e) {
      this.error = messageOf(e);
      this.state = 'error';
    }
    this.cancel();
    this.timer = setTimeout(
      () => {
        this.timer = null;
        this.state = 'idle';
        this.error = null;
      },
      this.state === 'error' ? 5000 : 1500,
    );
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
