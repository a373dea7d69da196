import { describe, expect, it } from 'vitest';
import type { RequestProgressEvent } from '../bridge/contract';
import { ProgressMeter } from './progress';

const MB = 1048576;

function report(elapsedMs: number, p: Partial<RequestProgressEvent>): RequestProgressEvent {
  return { callId: 'c', sent: 0, sendTotal: null, received: 0, receiveTotal: null, elapsedMs, ...p };
}

describe('ProgressMeter', () => {
  it.each([
    ['nothing before half a second', [report(100, { received: MB }), report(400, { received: 2 * MB })], null],
    [
      'a download with its total, at the rate of the latest two seconds',
      [
        report(0, { received: 0, receiveTotal: 10 * MB }),
        report(1000, { received: MB, receiveTotal: 10 * MB }),
        report(2000, { received: 3 * MB, receiveTotal: 10 * MB }),
        report(3000, { received: 5 * MB, receiveTotal: 10 * MB }),
      ],
      { direction: 'download', text: 'Received 5.0 MB of 10.0 MB · 2.0 MB/s · 3.0 s', fraction: 0.5 },
    ],
    [
      'a stream of unknown length',
      [report(500, { received: 1024 }), report(1500, { received: 3072 })],
      { direction: 'download', text: 'Received 3.0 kB · 2.0 kB/s · 1.5 s', fraction: null },
    ],
    [
      'no rate from a single report',
      [report(800, { received: 10 })],
      { direction: 'download', text: 'Received 10 B · 0.8 s', fraction: null },
    ],
    [
      'an upload going out, shown as such',
      [report(0, { sendTotal: 8 * MB }), report(1000, { sent: 2 * MB, sendTotal: 8 * MB })],
      { direction: 'upload', text: 'Uploading 2.0 MB of 8.0 MB · 2.0 MB/s · 1.0 s', fraction: 0.25 },
    ],
    [
      'an upload gone out whole, waiting for the answer',
      [report(1000, { sent: 8 * MB, sendTotal: 8 * MB }), report(2000, { sent: 8 * MB, sendTotal: 8 * MB })],
      { direction: 'download', text: 'Sent 8.0 MB · waiting for the response · 2.0 s', fraction: null },
    ],
    [
      'the download after the upload, its rate measured afresh',
      [
        report(0, { sendTotal: 8 * MB }),
        report(1000, { sent: 8 * MB - 1, sendTotal: 8 * MB }),
        report(2000, { sent: 8 * MB, sendTotal: 8 * MB, received: 1024, receiveTotal: 4096 }),
        report(3000, { sent: 8 * MB, sendTotal: 8 * MB, received: 2048, receiveTotal: 4096 }),
      ],
      { direction: 'download', text: 'Received 2.0 kB of 4.0 kB · 1.0 kB/s · 3.0 s', fraction: 0.5 },
    ],
    [
      'minutes past the first',
      [report(124_000, { received: 1 })],
      { direction: 'download', text: 'Received 1 B · 2:04', fraction: null },
    ],
  ])('%s', (_, reports, line) => {
    const meter = new ProgressMeter();
    for (const r of reports) meter.add(r);
    expect(meter.line()).toEqual(line);
  });
});
