export * from './app.svelte';
export { authStore, type AuthStore } from './auth.svelte';
export { isWindows } from './platform';
