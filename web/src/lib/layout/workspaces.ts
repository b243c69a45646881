// The workspace panel's built-in list (the database's workspaces table is not used).

export interface Workspace {
  name: string;
  colour: string;
  count: number;
}

export const WORKSPACES: Workspace[] = [
  { name: 'My workspace', colour: '#ec4899', count: 33 },
  { name: 'Designer workspace', colour: '#22c55e', count: 5 },
  { name: 'Testing', colour: '#a855f7', count: 10 },
  { name: 'Developers', colour: '#f97316', count: 2 }
];
