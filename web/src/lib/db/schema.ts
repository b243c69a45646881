// The exact statements of the meeting database.

export const CREATE_WORKSPACES = `CREATE TABLE IF NOT EXISTS workspaces (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  description TEXT,
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
)`;

export const CREATE_TRANSCRIPTIONS = `CREATE TABLE IF NOT EXISTS transcriptions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  datetime TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  category TEXT NOT NULL,
  slug TEXT UNIQUE NOT NULL,
  json_data TEXT, -- new column to store JSON
  created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
)`;

export const SELECT_NOTES = 'SELECT * FROM transcriptions';

export const INSERT_NOTE = `INSERT INTO transcriptions (title, datetime, category, slug, json_data)
VALUES ($1, $2, $3, $4, $5)`;

export const SELECT_NOTE_BY_SLUG = 'SELECT * FROM transcriptions WHERE slug = ?';

export const UPDATE_NOTE_TITLE = 'UPDATE transcriptions SET title = ? WHERE slug = ?';
