// The window shell's settings file and database for tests without a window: the settings file is a map in
// memory, the database a real SQLite file driven through the sqlite3 program, with the parameters bound by
// SQLite rather than pasted into the statement.
import { spawnSync } from 'node:child_process';
import type { ServiceCall } from './cliBridge';

export function sqliteAvailable(): boolean {
  return spawnSync('sqlite3', ['-version'], { encoding: 'utf8' }).status === 0;
}

const SPEC_CACHE_TABLE = `CREATE TABLE IF NOT EXISTS spec_cache (
  provider_id TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  fetched_at INTEGER NOT NULL,
  document TEXT NOT NULL
);`;

function literal(v: unknown): string {
  if (v === null || v === undefined) return 'NULL';
  if (typeof v === 'number') return String(v);
  if (typeof v === 'boolean') return v ? '1' : '0';
  return `'${String(v).replaceAll("'", "''")}'`;
}

export class ShellServices {
  /** Contents of "settings.json". */
  settingsFile = new Map<string, unknown>();
  storeFails = false;
  sqlFails = false;
  /** Every statement run, with its parameters. */
  statements: { query: string; values: unknown[] }[] = [];
  /** Runs before a statement is answered; the answer waits for it, so a test can let other work finish first. */
  beforeStatement?: (query: string) => Promise<void> | void;

  // The store under test keeps its database handle across tests, so each fresh file is migrated at once.
  constructor(readonly dbPath: string) {
    this.sql(SPEC_CACHE_TABLE);
  }

  sql(script: string): Record<string, unknown>[] {
    const r = spawnSync('sqlite3', ['-bail', this.dbPath], { input: `.mode json\n${script}\n`, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(r.stderr.trim() || 'sqlite3 failed');
    const out = r.stdout.trim();
    return out === '' ? [] : (JSON.parse(out) as Record<string, unknown>[]);
  }

  private run(query: string, values: unknown[], after = ''): Record<string, unknown>[] {
    this.statements.push({ query, values });
    const bind = values.map(
      (v, i) => `INSERT INTO temp.sqlite_parameters(key, value) VALUES ('$${i + 1}', ${literal(v)});`,
    );
    return this.sql(['.parameter init', ...bind, `${query};`, after].join('\n'));
  }

  private handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
    'store.load': (a) => a.path,
    'store.get': (a) => (this.settingsFile.has(a.key as string) ? this.settingsFile.get(a.key as string) : null),
    'store.set': (a) => void this.settingsFile.set(a.key as string, JSON.parse(JSON.stringify(a.value))),
    'sql.load': (a) => a.db,
    'sql.select': (a) => this.run(a.query as string, a.values as unknown[]),
    'sql.execute': (a) =>
      this.run(
        a.query as string,
        a.values as unknown[],
        'SELECT changes() AS rowsAffected, last_insert_rowid() AS lastInsertId;',
      )[0],
  };

  call: ServiceCall = async (name, args) => {
    if (this.storeFails && name.startsWith('store.'))
      throw new Error('cannot write settings.json: read-only file system');
    if (this.sqlFails && name.startsWith('sql.')) throw new Error('database is locked');
    const handler = this.handlers[name];
    if (!handler) throw new Error(`${name} is not available without a window`);
    if (name === 'sql.select' || name === 'sql.execute') await this.beforeStatement?.(args.query as string);
    return handler(args);
  };
}
