/** A meetings-table row as the database gives it, for tests. */
export function meetingRow(slug: string) {
  return {
    id: 1,
    title: 't',
    datetime: '2026-01-01 10:00:00',
    category: 'default',
    slug,
    json_data: null,
    created_at: ''
  };
}
