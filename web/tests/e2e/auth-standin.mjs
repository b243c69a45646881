// Stand-in for the hosted sign-in service: the authorize address (read from
// the URL the page opens), a PKCE token endpoint that checks the verifier and
// refuses a reused code, refresh, user and logout. It listens on a port of
// the system's choosing; `origin` is its address, and the product site's
// pages are under it (/site/...).
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';

const base64url = (buffer) => buffer.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

export function startAuthStandin() {
  const codes = new Map(); // code -> { challenge, method, used }
  const refreshTokens = new Map(); // refresh token -> user
  const accessTokens = new Map();
  const log = [];
  const faults = { logoutUnreachable: false };
  const user = {
    id: '6f1e0b52-0000-4000-8000-000000000001',
    aud: 'authenticated',
    role: 'authenticated',
    email: 'ada@example.org',
    app_metadata: { provider: 'google' },
    user_metadata: { full_name: 'Ada Lovelace' },
    created_at: '2026-01-01T00:00:00Z'
  };

  function session(expiresIn = 3600) {
    const access = 'access-' + randomBytes(8).toString('hex');
    const refresh = 'refresh-' + randomBytes(8).toString('hex');
    accessTokens.set(access, user);
    refreshTokens.set(refresh, user);
    return {
      access_token: access,
      token_type: 'bearer',
      expires_in: expiresIn,
      expires_at: Math.floor(Date.now() / 1000) + expiresIn,
      refresh_token: refresh,
      user
    };
  }

  function reply(res, status, body) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(body === undefined ? '' : JSON.stringify(body));
  }

  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, OPTIONS');
    res.setHeader('Access-Control-Allow-Headers', req.headers['access-control-request-headers'] || '*');
    if (req.method === 'OPTIONS') return reply(res, 204);
    let text = '';
    req.on('data', (chunk) => (text += chunk));
    req.on('end', () => {
      // Only the path and query matter.
      const url = new URL(req.url, 'http://auth-standin');
      const body = text ? JSON.parse(text) : {};
      log.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams) });
      if (url.pathname === '/auth/v1/token' && url.searchParams.get('grant_type') === 'pkce') {
        const entry = codes.get(body.auth_code);
        if (!entry)
          return reply(res, 400, {
            code: 'flow_state_not_found',
            message: 'invalid flow state, no valid flow state found'
          });
        if (entry.used) return reply(res, 400, { code: 'flow_state_expired', message: 'code already used' });
        entry.used = true;
        const expected =
          entry.method === 's256'
            ? base64url(
                createHash('sha256')
                  .update(body.code_verifier || '')
                  .digest()
              )
            : body.code_verifier;
        if (expected !== entry.challenge)
          return reply(res, 400, {
            code: 'bad_code_verifier',
            message: 'code challenge does not match previously saved code verifier'
          });
        return reply(res, 200, session(entry.expiresIn));
      }
      if (url.pathname === '/auth/v1/token' && url.searchParams.get('grant_type') === 'refresh_token') {
        if (!refreshTokens.delete(body.refresh_token))
          return reply(res, 400, { code: 'refresh_token_not_found', message: 'Invalid Refresh Token' });
        return reply(res, 200, session());
      }
      const bearer = (req.headers.authorization || '').replace(/^Bearer /, '');
      if (url.pathname === '/auth/v1/user') {
        const found = accessTokens.get(bearer);
        return found ? reply(res, 200, found) : reply(res, 401, { code: 'bad_jwt', message: 'invalid JWT' });
      }
      if (url.pathname === '/auth/v1/logout') {
        if (faults.logoutUnreachable) return req.socket.destroy();
        accessTokens.delete(bearer);
        return reply(res, 204);
      }
      reply(res, 404, { message: 'not found' });
    });
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        log,
        user,
        /** `logoutUnreachable`: the logout request gets its connection dropped, as if the service were down. */
        faults,
        /** Reads the authorize URL the page opened and issues a code for its challenge. */
        authorize(openedUrl, { expiresIn = 3600 } = {}) {
          const url = new URL(openedUrl);
          if (url.pathname !== '/auth/v1/authorize') throw new Error('not an authorize address: ' + openedUrl);
          const code = randomBytes(12).toString('hex');
          codes.set(code, {
            challenge: url.searchParams.get('code_challenge'),
            method: url.searchParams.get('code_challenge_method'),
            expiresIn,
            used: false
          });
          return { code, params: Object.fromEntries(url.searchParams) };
        },
        /** Marks a code as already exchanged. */
        spend(code) {
          codes.get(code).used = true;
        },
        /** A stored session as the client keeps it, for tests that start signed in. */
        storedSession: (expiresIn = 3600) => session(expiresIn),
        close: () => new Promise((done) => server.close(done))
      })
    );
  });
}
