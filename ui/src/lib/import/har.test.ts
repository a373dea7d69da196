import { describe, expect, it } from 'vitest';
import { importHar } from './har';

const entry = (request: Record<string, unknown>) => ({
  request: { headers: [], ...request },
  response: { status: 200 },
});

const fixture = {
  log: {
    version: '1.2',
    entries: [
      entry({
        method: 'POST',
        url: 'https://api.test/v1/users?page=2&q=%C3%A9#top',
        headers: [
          { name: ':authority', value: 'api.test' },
          { name: 'Content-Length', value: '9' },
          { name: 'content-type', value: 'application/json; charset=utf-8' },
          { name: 'Accept', value: 'text/html' },
          { name: 'accept', value: 'application/json' },
        ],
        postData: { mimeType: 'application/json', text: '{"a": 1}' },
      }),
      entry({
        method: 'POST',
        url: 'https://api.test/v1/users',
        postData: { mimeType: 'application/x-www-form-urlencoded', params: [{ name: 'a', value: 'b c' }] },
      }),
      entry({
        method: 'POST',
        url: 'https://api.test/up',
        postData: {
          mimeType: 'multipart/form-data; boundary=x',
          params: [
            { name: 'f', fileName: 'a.png' },
            { name: 't', value: 'v' },
          ],
        },
      }),
      entry({ method: 'CONNECT', url: 'https://api.test:443' }),
      entry({ method: 'GET', url: 'https://api.test' }),
    ],
  },
};

describe('importHar', () => {
  const { collection, notCarried } = importHar(fixture, 'session\u0000.har');

  it('names requests by method and path, unique, under the file name', () => {
    expect(collection.name).toBe('session .har');
    expect(collection.requests?.map((r) => r.name)).toEqual([
      'POST /v1/users',
      'POST /v1/users (2)',
      'POST /up',
      'GET /',
    ]);
  });

  it('carries URL, query, headers and body', () => {
    expect(collection.requests?.[0]).toEqual({
      name: 'POST /v1/users',
      protocol: 'http',
      method: 'POST',
      url: 'https://api.test/v1/users',
      query: { page: '2', q: 'é' },
      headers: { accept: 'application/json' },
      body: { contentType: 'application/json; charset=utf-8', content: '{"a": 1}' },
    });
    expect(collection.requests?.[1].body).toEqual({
      contentType: 'application/x-www-form-urlencoded',
      content: 'a=b%20c',
    });
    expect(collection.requests?.[2].body?.content).toContain('name="t"\r\n\r\nv\r\n');
  });

  it('lists everything it could not carry', () => {
    expect(notCarried).toEqual([
      { what: 'header :authority, which the sender sets itself', where: ['POST /v1/users'] },
      { what: 'header content-length, which the sender sets itself', where: ['POST /v1/users'] },
      { what: 'repeated header Accept (the last value is kept)', where: ['POST /v1/users'] },
      { what: 'file field f of a multipart form', where: ['POST /up'] },
      { what: 'request with the method CONNECT (left out)', where: ['CONNECT /'] },
      { what: '5 recorded responses', where: ['session .har'] },
    ]);
  });
});
