import { toast } from 'svelte-sonner';

/**
 * Writes plain text to the clipboard and says how it went. Text still being made (a body being formatted or read
 * out part by part) goes through a clipboard item that waits for it, since the page may only write within the
 * click that asked.
 */
export async function copyText(text: string | Promise<string | Blob>): Promise<void> {
  const asBlob = (t: string | Blob) => (typeof t === 'string' ? new Blob([t], { type: 'text/plain' }) : t);
  try {
    if (typeof text === 'string') await navigator.clipboard.writeText(text);
    else if (typeof ClipboardItem !== 'undefined') {
      await navigator.clipboard.write([new ClipboardItem({ 'text/plain': text.then(asBlob) })]);
    } else {
      const t = await text;
      await navigator.clipboard.writeText(typeof t === 'string' ? t : await t.text());
    }
    toast.success('Copied to clipboard');
  } catch {
    toast.error('Copy failed');
  }
}
