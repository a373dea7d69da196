import { describe, expect, it } from 'vitest';
import type { Request } from '../core/types';
import { defaultCollectionPath, folderName, isMissingFile, newDefaultCollection, placeRequest } from './placement';

const r = (name: string): Request => ({ name, method: 'GET', url: `/${name}` });
const path = '/w/a.yaml';

describe('placeRequest', () => {
  it.each([
    ['no source appends', [r('a'), r('b')], undefined, ['a', 'b', 'new'], 2],
    ['same file, index in range replaces', [r('a'), r('b')], { collectionPath: path, index: 1 }, ['a', 'new'], 1],
    ['same file, first entry', [r('a'), r('b')], { collectionPath: path, index: 0 }, ['new', 'b'], 0],
    ['stale index at the length appends', [r('a'), r('b')], { collectionPath: path, index: 2 }, ['a', 'b', 'new'], 2],
    ['stale index beyond appends', [r('a')], { collectionPath: path, index: 9 }, ['a', 'new'], 1],
    ['negative index appends', [r('a')], { collectionPath: path, index: -1 }, ['a', 'new'], 1],
    ['other file appends', [r('a'), r('b')], { collectionPath: '/w/b.yaml', index: 0 }, ['a', 'b', 'new'], 2],
    ['missing list counts as empty', undefined, undefined, ['new'], 0],
    ['empty source path (no collection) appends', [r('a')], { collectionPath: '', index: 0 }, ['a', 'new'], 1],
  ])('%s', (_n, list, source, names, index) => {
    const before = list ? list.slice() : undefined;
    const out = placeRequest(list as Request[] | undefined, r('new'), source, path);
    expect(out.requests.map((x) => x.name)).toEqual(names);
    expect(out.index).toBe(index);
    expect(list).toEqual(before);
  });
});

describe('default collection', () => {
  it('lives in the folder as requests.yaml', () => {
    expect(defaultCollectionPath('/home/u/api')).toBe('/home/u/api/requests.yaml');
    expect(defaultCollectionPath('/home/u/api/')).toBe('/home/u/api/requests.yaml');
  });

  it('is a version 1 document named requests with no requests', () => {
    expect(newDefaultCollection()).toEqual({ formatVersion: 1, name: 'requests', requests: [] });
  });

  it.each([
    ['cannot read /w/requests.yaml: No such file or directory', true],
    ['cannot read /w/requests.yaml: Permission denied', false],
    ['cannot read /w/requests.yaml: Invalid or incomplete multibyte or wide character', false],
    ['invalid collection /w/requests.yaml: line 1, column 1: missing key formatVersion', false],
  ])('%j counts as missing: %s', (message, missing) => {
    expect(isMissingFile(message)).toBe(missing);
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
