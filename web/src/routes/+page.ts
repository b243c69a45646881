import { redirect } from '@sveltejs/kit';

// "/" has no screen of its own.
export function load() {
  redirect(307, '/private/dashboard');
}
