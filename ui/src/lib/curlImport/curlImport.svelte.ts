import { toast } from 'svelte-sonner';
import type { Request } from '../core/types';
import { activeDoc } from '../providers/activeDoc.svelte';
import { tabs } from '../tabs/tabs.svelte';
import { parseCurl, type CurlRequest } from './parseCurl';

/** Puts an imported command's method, URL, query, headers and body into a request; its name stays. */
export function applyCurl(target: Request, from: CurlRequest): void {
  target.method = from.method;
  target.url = from.url;
  for (const key of ['query', 'headers', 'body'] as const) {
    if (from[key] === undefined) delete target[key];
  }
  if (from.query) target.query = from.query;
  if (from.headers) target.headers = from.headers;
  if (from.body) target.body = from.body;
}

function noteLeftOut(notices: string[]): void {
  if (notices.length > 0) toast.warning('Imported from cURL, with notes', { description: notices.join('\n') });
}

class CurlImport {
  dialogOpen = $state(false);

  openDialog(): void {
    this.dialogOpen = true;
  }

  /** A curl command pasted over a request: it becomes that request. Returns the error when it is none; `target`
   * is asked only for a command that reads. */
  importInto(text: string, target: () => Request | undefined): string | null {
    const parsed = parseCurl(text);
    if (!parsed.ok) return parsed.error;
    const request = target();
    if (!request) return 'there is no request to import into';
    applyCurl(request, parsed.request);
    noteLeftOut(parsed.notices);
    return null;
  }

  /** A curl command from the dialog: a new request tab holds it. Returns the error when it is none. */
  importAsNewRequest(text: string): string | null {
    return this.importInto(text, () => {
      tabs.newRequest();
      return activeDoc.editable();
    });
  }
}

export const curlImport = new CurlImport();
