import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { ftsQuery, MAX_TERMS, SEARCH_SQL, searchesFullText } from './search';

// Runs recorded in a real SQLite file's full-text index (same columns and tokenizer as the local database).
const RUNS: [number, string, string, string, string][] = [
  [1, 'GET', 'List users', 'https://api.example.com/users', '{"name":"alice","role":"admin"}'],
  [2, 'POST', 'Create order', 'https://api.example.com/orders', 'NOT found - see the OR docs'],
  [3, 'GET', 'https://x.test/users/42', 'https://x.test/users/42', 'say "hi" to bob'],
  [4, 'DELETE', 'Drop café', 'https://x.test/cafés/9', '{"deleted":true}'],
];

const literal = (text: string) => `'${text.replaceAll("'", "''")}'`;

/** The ids that the interface's search statement finds for each FTS5 query, newest first, from sqlite3. */
function search(queries: string[]): number[][] {
  const script = [
    '.bail on',
    'CREATE TABLE run_history (id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL, name TEXT NOT NULL,',
    '  method TEXT NOT NULL, url TEXT NOT NULL, status INTEGER NOT NULL, duration_ms INTEGER NOT NULL,',
    '  body_snippet TEXT NOT NULL);',
    'CREATE VIRTUAL TABLE run_history_fts USING fts5(method, name, url, body_snippet,',
    "  content='run_history', content_rowid='id');",
    ...RUNS.map(
      ([id, method, name, url, body]) =>
        `INSERT INTO run_history VALUES (${id}, ${id}, ${literal(name)}, ${literal(method)}, ${literal(url)}, 200, 1, ${literal(body)});`,
    ),
    "INSERT INTO run_history_fts (run_history_fts) VALUES ('rebuild');",
    ...queries.map(
      (q) => `SELECT json_group_array(id) FROM (${SEARCH_SQL.replace('$1', literal(q)).replace('$2', '50')});`,
    ),
  ].join('\n');
  const r = spawnSync('sqlite3', ['-batch', ':memory:'], { input: script, encoding: 'utf8' });
  if (r.error) throw r.error;
  expect(r.stderr).toBe('');
  expect(r.status).toBe(0);
  return r.stdout
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line) as number[]);
}

describe('full-text search of the run history', () => {
  // Search text, the query it becomes (null: nothing to search), the runs it finds.
  const cases: [string, string | null, number[]][] = [
    ['users', '"users"*', [3, 1]],
    ['post users', '"post"* "users"*', []],
    ['get users', '"get"* "users"*', [3, 1]],
    ['  ali \t adm ', '"ali"* "adm"*', [1]],
    // Operators are words like any other.
    ['NOT', '"NOT"*', [2]],
    ['see OR docs', '"see"* "OR"* "docs"*', [2]],
    ['users AND', '"users"* "AND"*', []],
    ['NEAR(users orders)', '"NEAR(users"* "orders)"*', []],
    // Quotes stay inside their word.
    ['"hi"', '"""hi"""*', [3]],
    ['say "hi', '"say"* """hi"*', [3]],
    ['"', null, []],
    ['""""', null, []],
    // A lone "-" or "*" is no word; next to words it changes nothing.
    ['-', null, []],
    ['*', null, []],
    ['- users *', '"users"*', [3, 1]],
    ['-users', '"-users"*', [3, 1]],
    ['users*', '"users*"*', [3, 1]],
    // Column filters, initial-token marks and brackets are text too.
    ['name:alice', '"name:alice"*', [1]],
    ['url:orders', '"url:orders"*', []],
    ['^users', '"^users"*', [3, 1]],
    ['(users', '"(users"*', [3, 1]],
    ['{"deleted":true}', '"{""deleted"":true}"*', [4]],
    // Letters beyond ASCII are words; accents are ignored as the index ignores them.
    ['cafe', '"cafe"*', [4]],
    ['CAFÉS', '"CAFÉS"*', [4]],
    ['😀 ✓', null, []],
    ['', null, []],
  ];

  it('turns every word into a quoted prefix term that finds what the words say', () => {
    for (const [text, query] of cases) expect([text, ftsQuery(text)]).toEqual([text, query]);
    const searched = cases.filter(([, query]) => query !== null);
    const found = search(searched.map(([, query]) => query!));
    searched.forEach(([text, , ids], i) => expect([text, found[i]]).toEqual([text, ids]));
  });

  it('searches the whole history from three characters with at least one word', () => {
    const cases: [string, boolean][] = [
      ['us', false],
      ['use', true],
      [' us ', false],
      ['a b', true],
      ['---', false],
      ['日本語', true],
      ['😀😀😀', false],
    ];
    for (const [text, full] of cases) expect([text, searchesFullText(text)]).toEqual([text, full]);
  });

  it(`keeps the first ${MAX_TERMS} words of a long text`, () => {
    const words = Array.from({ length: 1000 }, (_, i) => `w${i}`);
    const query = ftsQuery(words.join(' '))!;
    expect(query.split(' ')).toEqual(words.slice(0, MAX_TERMS).map((w) => `"${w}"*`));
    expect(search([query])).toEqual([[]]);
  });
});
