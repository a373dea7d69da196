import { specSubset } from './specSubset';
import type { ResolvedEndpoint } from '../core/types';
import type { CopyState } from './model';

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

  async copy(document: unknown, ticked: readonly ResolvedEndpoint[]): Promise<void> {
    if (document === null || document === undefined || this.state === 'busy') return;
    this.state = 'busy';
    this.error = null;
    try {
      const subset = specSubset(document, ticked);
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
