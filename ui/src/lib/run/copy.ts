import { toast } from 'svelte-sonner';

/**
 * Writes plain text to the clipboard and says how it went. Text still being made (a body being formatted) goes
 * through a clipboard item that waits for it, since the page may only write within the click that asked.
 */
export async function copyText(text: string | Promise<string>): Promise<void> {
  try {
    if (typeof text === 'string') await navigator.clipboard.writeText(text);
    else if (typeof ClipboardItem !== 'undefined') {
      const blob = text.then((t) => new Blob([t], { type: 'text/plain' }));
      await navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
    } else await navigator.clipboard.writeText(await text);
    toast.success('Copied to clipboard');
  } catch {
    toast.error('Copy failed');
  }
}
