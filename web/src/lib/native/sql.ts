// SQL plug-in: one database addressed by the connection string that `load` answers.
import { invoke } from './bridge';

export type SqlValue = string | number | boolean | null;

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

export class Database {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<Database> {
    const db = await invoke<string>('plugin:sql|load', { db: path });
    return new Database(db);
  }

  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>('plugin:sql|execute', {
      db: this.path,
      query,
      values
    });
    return { rowsAffected, lastInsertId };
  }

  select<T>(query: string, values: SqlValue[] = []): Promise<T[]> {
    return invoke<T[]>('plugin:sql|select', { db: this.path, query, values });
  }
}
