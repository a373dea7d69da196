import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { findCli, installCliBridge } from '../../test/cliBridge';
import { addressProblem, fileProblem } from './location';

describe('addresses the add dialog accepts', () => {
  it('takes http(s) URLs with a host and absolute paths, and says what is wrong with the rest', () => {
    const cases: [string, string | null][] = [
      ['http://localhost:8080/v3/api-docs', null],
      ['HTTPS://api.example.com/openapi.json', null],
      ['http://[::1]:9000/spec', null],
      ['/home/me/specs/pets.yaml', null],
      ['localhost:8080/v3/api-docs', 'Add "http://" or "https://" in front of the address.'],
      ['127.0.0.1:8080', 'Add "http://" or "https://" in front of the address.'],
      ['ftp://example.com/spec.yaml', 'Only http and https addresses can be fetched, not "ftp:".'],
      ['file:///tmp/spec.yaml', 'Only http and https addresses can be fetched, not "file:".'],
      ['http://', 'This URL has no valid host.'],
      ['http:/nohost', 'This URL has no valid host.'],
      ['specs/pets.yaml', 'Give an http(s) URL, or the full path of a file (starting with "/").'],
      ['api.example.com/openapi.json', 'Give an http(s) URL, or the full path of a file (starting with "/").'],
    ];
    for (const [location, problem] of cases) expect([location, addressProblem(location)]).toEqual([location, problem]);
  });
});

const cli = findCli();

describe.skipIf(!cli)('file paths, asked of the core', () => {
  it('accepts an existing file and refuses a folder; a missing path is refused once the core names its kind', async () => {
    installCliBridge(cli!);
    const dir = mkdtempSync(join(tmpdir(), 'corvane-location-'));
    try {
      const file = join(dir, 'pets.json');
      writeFileSync(file, '{}');
      expect(await fileProblem(file)).toBeNull();
      expect(await fileProblem(dir)).toBe('This is a folder; give the path of an OpenAPI file in it.');
      const missing = await fileProblem(join(dir, 'nope.json'));
      expect([null, 'No file exists at this path.']).toContain(missing);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
