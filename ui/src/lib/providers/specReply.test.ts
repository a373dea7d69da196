import { describe, expect, it } from 'vitest';
import { readSpecReply, topLevelMembers } from './specReply';

const SPEC = {
  tags: [],
  endpoints: [
    {
      request: {
        name: 'a "quoted" }{ name',
        method: 'GET',
        url: 'http://x/{{id}}',
        query: { document: '},"document":{' },
      },
      tag: null,
      summary: 'braces ] [ and \\ backslashes \\"',
      description: null,
      parameters: [],
      responses: [],
      bodyDoc: null,
    },
  ],
};
// The document's text as the core writes it: numbers keep their exact text, which a parse would change.
const DOCUMENT = '{"n":1.0,"big":12345678901234567890,"s":"x\\"}","document":{"paths":{}},"paths":{}}';

describe('reading the answer of resolve_spec', () => {
  it('keeps the document as the text it came as, whatever the members around it hold', () => {
    const spec = JSON.stringify(SPEC);
    const cases: [string, string][] = [
      ['spec first, as the core writes it', `{"spec":${spec},"document":${DOCUMENT}}`],
      ['validators after the document', `{"spec":${spec},"document":${DOCUMENT},"etag":"W/\\"1\\"","hash":"ab"}`],
      ['document first, with white space', ` {\n "document" : ${DOCUMENT} ,\t"spec": ${spec} }\n`],
    ];
    for (const [what, text] of cases) {
      const reply = readSpecReply(text);
      expect([what, reply.unchanged, reply.documentText]).toEqual([what, false, DOCUMENT]);
      expect(reply.spec).toEqual(SPEC);
    }
    expect(readSpecReply(cases[1][1]).validators).toEqual({ etag: 'W/"1"', hash: 'ab' });
    expect(readSpecReply(cases[1][1]).documentChannel).toBeNull();
    // The document in a channel for the cache, when the core put it in one.
    const kept = { url: 'app://localhost/_channel/0f', bytes: DOCUMENT.length };
    const inChannel = `{"spec":${spec},"document":${JSON.stringify({ channel: kept })},"hash":"ab"}`;
    expect(readSpecReply(inChannel)).toMatchObject({ documentText: null, documentChannel: kept });
  });

  it('reads an unchanged answer, and refuses what is not an answer', () => {
    expect(readSpecReply('{"unchanged":true,"etag":"\\"v1\\"","lastModified":null,"hash":"ab"}')).toEqual({
      unchanged: true,
      spec: null,
      documentText: null,
      documentChannel: null,
      validators: { etag: '"v1"', hash: 'ab' },
    });
    for (const text of [
      '[]',
      '{"document":{}}',
      '{"spec":{"tags":[],"document":{}}',
      '{"spec":1 "document":2}',
      '{"a":"b',
    ]) {
      expect(() => readSpecReply(text)).toThrow(SyntaxError);
    }
  });

  it('splits an object into the texts of its top-level members', () => {
    expect([...topLevelMembers('{"a":[1,{"b":"]"}],"c":"\\\\","d":-1.5e3,"e":null,"f":{}}')]).toEqual([
      ['a', '[1,{"b":"]"}]'],
      ['c', '"\\\\"'],
      ['d', '-1.5e3'],
      ['e', 'null'],
      ['f', '{}'],
    ]);
    expect([...topLevelMembers('{ }')]).toEqual([]);
  });
});
