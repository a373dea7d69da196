import { lazyHandle, service } from './bridge';

export const DATABASE = 'sqlite:corvane.db';

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** A handle on the local database; statements take positional parameters $1, $2, … */
export class Database {
  private constructor(readonly db: string) {}

  static async load(db: string = DATABASE): Promise<Database> {
    await service('sql', 'load', { db });
    return new Database(db);
  }

  execute(query: string, values: unknown[] = []): Promise<ExecuteResult> {
    return service<ExecuteResult>('sql', 'execute', { db: this.db, query, values });
  }

  select<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
    return service<T[]>('sql', 'select', { db: this.db, query, values });
  }

  async close(): Promise<void> {
    await service('sql', 'close', { db: this.db });
  }
}

/** Opens the local database once per caller and keeps the handle; a failed open is retried on the next use. */
export function lazyDatabase(): () => Promise<Database> {
  return lazyHandle(() => Database.load(DATABASE));
}
