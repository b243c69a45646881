import type { Reroute } from '@sveltejs/kit';

// The window opens the entry document by its file name; it stands for "/".
export const reroute: Reroute = ({ url }) => (url.pathname === '/index.html' ? '/' : undefined);
