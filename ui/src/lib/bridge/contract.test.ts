import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { expandErrors, generate, OUTPUT_PATH, readContract } from '../../../scripts/contract.mjs';
import { CORE_COMMANDS, ERROR_KINDS, SERVICES } from './contract';

const SRC = fileURLToPath(new URL('../..', import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : [];
  });
}

/** Every match of a pattern in the interface's own code, as "file: text". */
function occurrences(pattern: RegExp): string[] {
  return sources(SRC).flatMap((path) =>
    [...readFileSync(path, 'utf8').matchAll(pattern)].map((m) => `${relative(SRC, path)}: ${m[0]}`),
  );
}

describe('the bridge contract', () => {
  const contract = readContract();

  it('is what the interface was generated from (run `npm run contract` after editing contract/bridge.json)', async () => {
    expect(readFileSync(OUTPUT_PATH, 'utf8')).toBe(await generate(contract));
  });

  it('names known kinds and records, and each call once', () => {
    const calls = [...contract.commands, ...contract.services];
    expect(new Set(calls.map((c) => c.name)).size).toBe(calls.length);
    for (const c of calls) expect(() => expandErrors(contract, c.errors), c.name).not.toThrow();
    for (const group of Object.values(contract.errorGroups)) {
      for (const kind of group) expect(ERROR_KINDS).toContain(kind);
    }
    for (const c of contract.commands) {
      expect(['sync', 'async'], c.name).toContain(c.mode);
      // Every command decodes arguments, so every command can refuse them.
      expect(CORE_COMMANDS[c.name as keyof typeof CORE_COMMANDS].errors, c.name).toContain('invalid_args');
    }
  });

  it('is the only list of the names the interface calls', () => {
    const called = occurrences(/\b(invoke|invokeText|service)\(\s*'([^']+)'/g).map((o) =>
      o.replace(/^.*'(.*)'$/, '$1'),
    );
    expect(called.length).toBeGreaterThan(10);
    for (const name of called) expect(Object.keys({ ...CORE_COMMANDS, ...SERVICES })).toContain(name);
  });

  it('leaves decisions to error kinds, never to the wording of a message', () => {
    const wording = [
      // errorText(e).includes('not found'), e.message.startsWith(…), e.message === '…'
      /(errorText\([^)]*\)|\.message)\s*(\.(includes|startsWith|endsWith|match|search|indexOf)\(|[!=]==?)/g,
      // /not found/.test(errorText(e)) or /…/.test(e.message)
      /\.test\(\s*(errorText\(|[\w.]*\.message\b)/g,
      // a kind read around CoreError and errorKind
      /\(\s*\w+\s+as\s+\{\s*kind\??:/g,
    ];
    for (const pattern of wording) expect(occurrences(pattern)).toEqual([]);
  });

  it('types the core records: no unknown stands in for one', () => {
    expect(
      occurrences(/\b(parameters|responses|bodyDoc|fields|children|spec|endpoints|tags)\??:\s*unknown\b/g),
    ).toEqual([]);
    expect(occurrences(/\bas\s+(unknown\s+as\s+)?(ParamDoc|FieldDoc|BodyDoc|ResponseDoc|ResolvedSpec)\b/g)).toEqual([]);
  });
});
