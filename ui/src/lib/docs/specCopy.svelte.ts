import type { ResolvedEndpoint } from '../core/types';
import type { CopyState } from './model';

/** The subset of a document that the ticked endpoints need, or nothing when they match none. */
export type SubsetSource = (ticked: ResolvedEndpoint[]) => unknown;

export type ClipboardWriter = (text: string) => Promise<void>;

const writeClipboard: ClipboardWriter = (text) => navigator.clipboard.writeText(text);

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
      // A subset made at hand is written in the same turn as the press (the clipboard wants the user's gesture).
      const subset = made instanceof Promise ? await made : made;
      if (!subset) throw new Error('the selected endpoints no longer match the spec');
      await this.write(JSON.stringify(subset, null, 2));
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
