// What the response panel says about a transfer that takes a while: bytes so far, the total when known, the rate
// and the time, for the upload while the request body goes out and for the download after.

import type { RequestProgressEvent } from '../bridge/contract';
import { formatBytes } from '../core/format';

/** A transfer quicker than this shows no progress: its response comes before the numbers could be read. */
export const SHOW_AFTER_MS = 500;
/** The rate is measured over about this much of the latest transfer, so that it follows a change of pace. */
const RATE_WINDOW_MS = 2000;

export interface ProgressLine {
  /** 'upload' while the request body goes out, then 'download'. */
  direction: 'upload' | 'download';
  text: string;
  /** From 0 to 1 when the total is known. */
  fraction: number | null;
}

interface Sample {
  at: number;
  bytes: number;
}

export class ProgressMeter {
  private samples: Sample[] = [];
  private direction: 'upload' | 'download' | null = null;
  private last: RequestProgressEvent | null = null;

  /** Takes the next report of the core; reports come in order, each later than the one before. */
  add(p: RequestProgressEvent): void {
    const direction = uploading(p) ? 'upload' : 'download';
    if (direction !== this.direction) {
      this.direction = direction;
      this.samples = [];
    }
    const bytes = direction === 'upload' ? p.sent : p.received;
    this.samples.push({ at: p.elapsedMs, bytes });
    while (this.samples.length > 2 && p.elapsedMs - this.samples[1].at >= RATE_WINDOW_MS) this.samples.shift();
    this.last = p;
  }

  /** Null until the transfer has taken SHOW_AFTER_MS. */
  line(): ProgressLine | null {
    const p = this.last;
    if (p === null || p.elapsedMs < SHOW_AFTER_MS || this.direction === null) return null;
    const upload = this.direction === 'upload';
    if (!upload && p.received === 0 && p.sent > 0) {
      // The request went out whole; the server has yet to answer.
      return {
        direction: 'download',
        text: `Sent ${formatBytes(p.sent)} · waiting for the response · ${elapsed(p.elapsedMs)}`,
        fraction: null,
      };
    }
    const bytes = upload ? p.sent : p.received;
    const total = upload ? p.sendTotal : p.receiveTotal;
    const parts = [total !== null ? `${formatBytes(bytes)} of ${formatBytes(total)}` : formatBytes(bytes)];
    const rate = this.rate();
    if (rate !== null) parts.push(`${formatBytes(Math.round(rate))}/s`);
    parts.push(elapsed(p.elapsedMs));
    return {
      direction: this.direction,
      text: `${upload ? 'Uploading' : 'Received'} ${parts.join(' · ')}`,
      fraction: total !== null && total > 0 ? Math.min(1, bytes / total) : null,
    };
  }

  /** Bytes per second over the latest samples; null before two samples apart in time. */
  private rate(): number | null {
    const first = this.samples[0];
    const last = this.samples[this.samples.length - 1];
    if (!first || !last || last.at <= first.at) return null;
    return ((last.bytes - first.bytes) * 1000) / (last.at - first.at);
  }
}

/** The request body is still going out: the response has yet to start. */
function uploading(p: RequestProgressEvent): boolean {
  return p.sendTotal !== null && p.sendTotal > 0 && p.sent < p.sendTotal && p.received === 0;
}

function elapsed(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${(ms / 1000).toFixed(1)} s`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
