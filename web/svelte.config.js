import adapter from '@sveltejs/adapter-static';

// The browser tests build the page with their own settings into another folder.
const out = process.env.VELMORA_PAGE_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  kit: {
    // A client-only app: every address falls back to index.html inside the shell.
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
    // A fixed build stamp keeps builds byte-identical.
    version: { name: '1764153437557' },
    csp: {
      mode: 'hash',
      directives: { 'script-src': ['self'], 'object-src': ['none'] }
    }
  }
};

export default config;
