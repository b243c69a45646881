// SQL plug-in: one database addressed by the connection string that `load` answers.
import { invoke } from './commands';

export type SqlValue = string | number | boolean | null;

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

export class Database {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<Database> {
    const db = await invoke('plugin:sql|load', { db: path });
    return new Database(db);
  }

  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invoke('plugin:sql|execute', {
      db: this.path,
      query,
      values
    });
    return { rowsAffected, lastInsertId };
  }

  select<T>(query: string, values: SqlValue[] = []): Promise<T[]> {
    // The rows are whatever the query selects: the caller names their shape.
    return invoke('plugin:sql|select', { db: this.path, query, values }) as Promise<T[]>;
  }
}
