import { describe, expect, it } from 'vitest';
import { CoreError, decodeRejection } from '../bridge/bridge';
import {
  defaultCollectionPath,
  folderName,
  isMissingFile,
  newDefaultCollection,
  unreadableDocumentError,
} from './placement';

describe('default collection', () => {
  it('lives in the folder as requests.yaml', () => {
    expect(defaultCollectionPath('/home/u/api')).toBe('/home/u/api/requests.yaml');
    expect(defaultCollectionPath('/home/u/api/')).toBe('/home/u/api/requests.yaml');
  });

  it('is a version 1 document named requests with no requests', () => {
    expect(newDefaultCollection()).toEqual({ formatVersion: 1, name: 'requests', requests: [] });
  });

  // The kind decides, never the words: a folder named "not found" or a French system message changes nothing.
  const nf = '/home/u/not found/requests.yaml';
  it.each([
    ['not_found', 'cannot read /w/requests.yaml: No such file or directory', true],
    ['not_found', 'cannot read /w/requests.yaml: Aucun fichier ou dossier de ce nom', true],
    ['permission', `cannot read ${nf}: Permission denied`, false],
    ['parse', `cannot read ${nf}: stream did not contain valid UTF-8`, false],
    ['parse', `invalid collection ${nf}: line 3, column 1: NUL byte`, false],
    ['not_regular_file', `cannot read ${nf}: not a regular file`, false],
    ['too_large', `cannot read ${nf}: File too large`, false],
    ['io', 'cannot read /w/requests.yaml: Input/output error', false],
  ] as const)('%s: %j counts as missing: %s', (kind, message, missing) => {
    expect(isMissingFile(new CoreError(message, kind))).toBe(missing);
    // The same failure as the window shell sends it.
    expect(isMissingFile(decodeRejection(new Error(JSON.stringify({ kind, message }))))).toBe(missing);
  });

  it.each([
    [
      'a plain error that reads like a missing file',
      new Error('cannot read /w/requests.yaml: No such file or directory'),
    ],
    ['a rejection text that is not JSON', 'cannot read /w/not found/requests.yaml: not found'],
    ['a rejection without a known kind', new Error('{"kind":"gone","message":"cannot read /w/x: not found"}')],
  ])('%s is not missing', (_n, e) => {
    expect(isMissingFile(e instanceof Error ? decodeRejection(e) : e)).toBe(false);
  });

  it('says why an unreadable document is not saved into, and keeps its kind', () => {
    const e = unreadableDocumentError(
      nf,
      new CoreError(`cannot read ${nf}: stream did not contain valid UTF-8`, 'parse'),
    );
    expect(e.kind).toBe('parse');
    expect(e.message).toBe(
      `${nf} exists but could not be read, so it was left untouched: ` +
        `cannot read ${nf}: stream did not contain valid UTF-8`,
    );
  });
});

describe('folderName', () => {
  it.each([
    ['/home/u/projects/api', 'api'],
    ['/home/u/projects/api/', 'api'],
    ['/home/u//api//', 'api'],
    ['api', 'api'],
    ['/', '/'],
  ])('%j → %j', (dir, name) => {
    expect(folderName(dir)).toBe(name);
  });
});
