import { lazyHandle, service } from './bridge';
import type { ExecuteResult, JsonValue } from './contract';

export type { ExecuteResult };

export const DATABASE = 'sqlite:corvane.db';

/** A handle on the local database; statements take positional parameters $1, $2, … */
export class Database {
  private constructor(readonly db: string) {}

  static async load(db: string = DATABASE): Promise<Database> {
    await service('sql.load', { db });
    return new Database(db);
  }

  execute(query: string, values: JsonValue[] = []): Promise<ExecuteResult> {
    return service('sql.execute', { db: this.db, query, values });
  }

  /**
   * Rows keyed by column name; T names the columns the statement selects. A large text of a `channelColumns`
   * column comes as a channel reference, for a core command to take, instead of as a string this thread would hold.
   */
  async select<T = Record<string, JsonValue>>(
    query: string,
    values: JsonValue[] = [],
    { channelColumns }: { channelColumns?: string[] } = {},
  ): Promise<T[]> {
    return (await service('sql.select', {
      db: this.db,
      query,
      values,
      ...(channelColumns && { channelColumns }),
    })) as T[];
  }

  async close(): Promise<void> {
    await service('sql.close', { db: this.db });
  }
}

/** Opens the local database once per caller and keeps the handle; a failed open is retried on the next use. */
export function lazyDatabase(): () => Promise<Database> {
  return lazyHandle(() => Database.load(DATABASE));
}
