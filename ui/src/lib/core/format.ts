// Number formatting shared by the response panel, the status bar and the history.

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} kB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${ms} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

/** Size of a body as sent over the wire: its UTF-8 length, not its UTF-16 one, counted without encoding it. */
export function bodySize(text: string): number {
  let n = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) n += 1;
    else if (c <= 0xdbff && c >= 0xd800 && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n += 2; // a surrogate pair: four bytes for two code units
      i++;
    } else n += 2; // three bytes, also for a lone surrogate (written as U+FFFD)
  }
  return n;
}

export type Tone = 'success' | 'warning' | 'destructive' | 'muted';

export function statusToneName(code: number): Tone {
  if (code >= 200 && code <= 299) return 'success';
  if (code >= 300 && code <= 399) return 'warning';
  if (code >= 400) return 'destructive';
  return 'muted';
}

const TONE_COLOR: Record<Tone, string> = {
  success: 'var(--success)',
  warning: 'var(--warning)',
  destructive: 'var(--destructive)',
  muted: 'var(--muted-foreground)',
};

/** The colour of a status code, as a CSS value that follows the theme. */
export function statusTone(code: number): string {
  return TONE_COLOR[statusToneName(code)];
}

/** A file name for a body: the request's name, or the last part of its URL's path. */
export function bodyFileName(request: { name?: string; url: string } | undefined | null): string {
  const name =
    request?.name?.trim() ||
    request?.url
      .replace(/[?#].*$/, '')
      .replace(/\/+$/, '')
      .split('/')
      .pop() ||
    '';
  const safe = name.replace(/[^\p{L}\p{N}._ -]+/gu, '-').replace(/^[.\s-]+/, '');
  return safe || 'response';
}
