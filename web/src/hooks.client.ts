import type { ClientInit, HandleClientError } from '@sveltejs/kit';
import { runStartup } from '$lib/stores/startup.svelte';

// Awaited once, before the first address is resolved.
export const init: ClientInit = runStartup;

export const handleError: HandleClientError = ({ error, status, message }) => {
  // Unknown routes keep the router's own "Not Found".
  if (status !== 404) console.error(error);
  return { message };
};
