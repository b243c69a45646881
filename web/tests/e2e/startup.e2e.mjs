// Start-up: the guard table, "/", unknown addresses, the start-up error view
// and the deep-link listener.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startAuthStandin } from './auth-standin.mjs';
import { startApp } from './harness.mjs';

let auth;
before(async () => (auth = await startAuthStandin()));
after(() => auth.close());

async function firstScreen(options) {
  const app = await startApp({ authOrigin: auth.origin, ...options });
  try {
    await app.waitForAddress(options.expect);
    // The guard may still be on its way when "/" has just led to the dashboard.
    await new Promise((r) => setTimeout(r, 1000));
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
      assert.equal(app.address(), c.expect);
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
    await app.page.goto(app.origin + '/');
    await app.waitForAddress('/private/dashboard');
    await app.page.goBack();
    await new Promise((r) => setTimeout(r, 300));
    assert.notEqual(new URL(app.page.url()).pathname, '/');
    await app.stop();
  });

  it('an unknown address shows 404 and "Not Found" inside the root layout', async () => {
    const app = await firstScreen({ expect: '/auth' });
    // Holds the guard's first native call, so the first address stays shown a while.
    await app.page.route(app.origin + '/__velmora/ipc', async (route) => {
      if (route.request().postData()?.includes('resolve_directory')) await new Promise((r) => setTimeout(r, 3000));
      await route.continue();
    });
    await app.page.goto(app.origin + '/no/such/screen');
    await app.page.getByRole('heading', { name: '404' }).waitFor();
    assert.ok(await app.page.getByText('Not Found').isVisible());
    await app.stop();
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
    app.link('velmora://private/dashboard');
    app.link('velmora://private/note?slug=x', 'velmora://auth/callback?code=second');
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(app.address(), '/auth');
    app.link('velmora://auth/callback?code=abc', 'velmora://private/dashboard');
    await app.waitForAddress('/auth/callback?code=abc');
    // No sign-in was started, so the exchange fails and leads back without a toast.
    await app.waitForAddress('/auth');
    assert.equal(await app.page.locator('[data-sonner-toast]').count(), 0);
    await app.stop();
  });
});
