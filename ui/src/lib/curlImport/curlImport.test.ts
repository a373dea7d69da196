import { describe, expect, it } from 'vitest';
import type { Request } from '../core/types';
import { tabs } from '../tabs/tabs.svelte';
import { curlImport } from './curlImport.svelte';

describe('importing a curl command', () => {
  it('turns the request it is pasted over into the command, keeping its name, protocol and authentication', () => {
    const request: Request = {
      name: 'Mine',
      protocol: 'http',
      method: 'POST',
      url: 'http://old.test/x',
      query: { old: '1' },
      headers: { Old: 'yes' },
      body: { contentType: 'text/plain', content: 'old' },
      auth: { provider: 'main' },
    };
    expect(curlImport.importInto(`curl -u a:b 'http://h.test/p?q=1'`, () => request)).toBeNull();
    expect(request).toEqual({
      name: 'Mine',
      protocol: 'http',
      method: 'GET',
      url: 'http://h.test/p',
      query: { q: '1' },
      headers: { Authorization: 'Basic ' + btoa('a:b') },
      auth: { provider: 'main' },
    });
  });

  it('leaves everything as it was when the command does not read, without asking for a target', () => {
    let asked = false;
    const error = curlImport.importInto(`curl 'http://h.test/`, () => {
      asked = true;
      return undefined;
    });
    expect([error, asked]).toEqual(['not a complete command: a single quote is never closed', false]);
    expect(curlImport.importInto('curl http://h.test/', () => undefined)).toBe('there is no request to import into');
  });

  it('opens the command from the dialog as a new request tab', () => {
    const before = tabs.tabs.length;
    expect(curlImport.importAsNewRequest(`curl 'http://h.test/a' --data-raw 'x=1'`)).toBeNull();
    expect(tabs.tabs).toHaveLength(before + 1);
    const doc = tabs.active!.doc;
    expect(doc.kind === 'request' && doc.req).toEqual({
      name: 'New request',
      method: 'POST',
      url: 'http://h.test/a',
      body: { contentType: 'application/x-www-form-urlencoded', content: 'x=1' },
    });
    expect(curlImport.importAsNewRequest('wget http://h.test/')).toBe('not a curl command');
    expect(tabs.tabs).toHaveLength(before + 1);
  });
});
