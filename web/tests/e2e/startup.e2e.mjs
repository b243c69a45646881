// Start-up: the guard table, "/", unknown addresses, the start-up error view
// and the deep-link listener.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startAuthStandin } from './auth-standin.mjs';
import { GUARD_LINE, startApp } from './harness.mjs';

let auth;
before(async () => (auth = await startAuthStandin()));
after(() => auth.close());

/** The app once its start-up guard has led it to `options.expect`. */
async function firstScreen(options) {
  const app = await startApp({ authOrigin: auth.origin, ...options });
  try {
    // "/" leads to the dashboard before the guard has answered: its answer is the first screen.
    await app.waitForLine(GUARD_LINE);
    assert.equal(app.address(), options.expect);
    return app;
  } catch (error) {
    await app.stop();
    throw error;
  }
}

describe('start-up guard', () => {
  const cases = [
    {
      name: 'no stored session: /auth whatever the rest',
      session: false,
      privacy: '*=authorized',
      models: true,
      expect: '/auth'
    },
    {
      name: 'signed in, microphone missing, no models: /auth/permission',
      session: true,
      privacy: 'kTCCServiceMicrophone=denied;*=authorized',
      models: false,
      expect: '/auth/permission'
    },
    {
      name: 'signed in, audio capture undecided: /auth/permission',
      session: true,
      privacy: 'kTCCServiceAudioCapture=not_decided;*=authorized',
      models: true,
      expect: '/auth/permission'
    },
    {
      name: 'signed in, both permissions, a model missing: /auth/download',
      session: true,
      privacy: '*=authorized',
      models: false,
      expect: '/auth/download'
    },
    {
      name: 'signed in, both permissions, both models: /private/dashboard',
      session: true,
      privacy: '*=authorized',
      models: true,
      expect: '/private/dashboard'
    }
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const app = await firstScreen({ ...c, session: c.session ? auth.storedSession() : undefined });
      await app.stop();
    });
  }

  it('an expired stored session is renewed at start', async () => {
    const app = await firstScreen({ session: auth.storedSession(-60), models: true, expect: '/private/dashboard' });
    assert.ok(auth.log.some((r) => r.path === '/auth/v1/token' && r.query.grant_type === 'refresh_token'));
    await app.stop();
  });
});

describe('navigation', () => {
  it('"/" leads on without staying in the history', async () => {
    const app = await firstScreen({ expect: '/auth' });
    const from = app.consoleLines.length;
    await app.page.goto(app.origin + '/');
    // "/" leads to the dashboard, and the guard on to /auth, as nobody is signed in.
    await app.waitForLine(GUARD_LINE, { from });
    assert.equal(app.address(), '/auth');
    const passed = [];
    app.page.on('framenavigated', (frame) => {
      if (frame === app.page.mainFrame()) passed.push(new URL(frame.url()).pathname);
    });
    // Back over the dashboard to the page life before: "/" is no step on the way.
    await app.page.goBack();
    await app.page.goBack();
    assert.deepEqual(passed, ['/private/dashboard', '/auth']);
    await app.stop();
  });

  it('an unknown address shows 404 and "Not Found" inside the root layout', async () => {
    const app = await firstScreen({ expect: '/auth' });
    // Holds the guard's first native call until the checks are done, so the first address stays shown.
    let release;
    const held = new Promise((r) => (release = r));
    await app.page.route(app.origin + '/__velmora/ipc', async (route) => {
      if (route.request().postData()?.includes('resolve_directory')) await held;
      await route.continue().catch(() => {});
    });
    try {
      await app.page.goto(app.origin + '/no/such/screen');
      await app.page.getByRole('heading', { name: '404' }).waitFor();
      assert.ok(await app.page.getByText('Not Found').isVisible());
    } finally {
      release();
      await app.stop();
    }
  });

  it('a failed table step shows the error view instead of a blank window', async () => {
    const app = await startApp({ authOrigin: auth.origin, prepare: (ld) => mkdirSync(join(ld, 'notes.db')) });
    await app.page.getByTestId('startup-error').waitFor({ timeout: 15000 });
    assert.match(await app.page.getByTestId('startup-error').innerText(), /Velmora could not start/);
    assert.ok(app.consoleLines.some((l) => l.startsWith('Error creating table:')));
    await app.stop();
  });
});

describe('deep links', () => {
  // A sign-in return without a code has a test of its own (signin.e2e.mjs).
  it('follows only "velmora://auth/callback…", and only the first URL of an event', async () => {
    const app = await firstScreen({ expect: '/auth' });
    const from = app.consoleLines.length;
    app.link('velmora://private/dashboard');
    app.link('velmora://private/note?slug=x', 'velmora://auth/callback?code=second');
    // The page says so of each link it ignores, at the moment it would otherwise have moved.
    const first = await app.waitForLine('Deep link ignored', { from });
    await app.waitForLine('Deep link ignored', { from: first + 1 });
    assert.equal(app.address(), '/auth');
    app.link('velmora://auth/callback?code=abc', 'velmora://private/dashboard');
    await app.waitForAddress('/auth/callback?code=abc');
    // No sign-in was started, so the exchange fails and leads back without a toast.
    await app.waitForAddress('/auth');
    assert.equal(await app.page.locator('[data-sonner-toast]').count(), 0);
    await app.stop();
  });
});
