// Sign-in against the stand-in service: the authorize address, the deep-link
// return, the exchange with its failure paths, sign-out and a new page life.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAuthStandin } from './auth-standin.mjs';
import { expectToast, GUARD_LINE, startApp } from './harness.mjs';
import { countPixels } from './png.mjs';

let auth;
before(async () => (auth = await startAuthStandin()));
after(() => auth.close());
/** The app with the page talking to this file's stand-in. */
const start = (options = {}) => startApp({ authOrigin: auth.origin, ...options });

const login = (page) => page.getByRole('button', { name: 'Login with Google' });

// The sign-in screen's pause between a click and the sign-in it starts.
const SIGN_IN_PAUSE_MS = 1000;

/**
 * How many sign-ins the clicks so far started. The page's clock (installed
 * before the clicks) is run past the pause, and a console line written after
 * it is awaited: a sign-in writes its first line as it starts, so every one
 * the clicks started is counted by then.
 */
async function signInsStarted(app) {
  await app.page.clock.runFor(SIGN_IN_PAUSE_MS);
  const from = app.consoleLines.length;
  await app.page.evaluate(() => console.log('sign-in probe'));
  const probe = await app.waitForLine('sign-in probe', { from });
  return app.consoleLines.slice(0, probe).filter((line) => line === 'auth function run').length;
}

/** Opens a new page life and waits for its start-up guard's answer. */
async function reopened(app) {
  const from = app.consoleLines.length;
  await app.reopen();
  await app.waitForLine(GUARD_LINE, { from });
}

/** From /auth with the box ticked to the authorize address the page opened. */
async function startSignIn(app) {
  await app.waitForAddress('/auth');
  await app.page.getByRole('checkbox').check();
  await login(app.page).click();
  return app.nextOpened();
}

describe('sign-in screen', () => {
  it('without the box ticked turns the terms red and starts nothing; ticking clears it', async () => {
    const app = await start();
    await app.waitForAddress('/auth');
    await app.page.clock.install();
    const box = app.page.getByRole('checkbox');
    // What is drawn, not the class: a native box ignores its border colour.
    const redDrawn = async () => countPixels(await box.screenshot(), ([r, g, b]) => r > 180 && g < 90 && b < 90);
    assert.equal(await redDrawn(), 0);
    await login(app.page).click();
    const terms = app.page.getByTestId('terms');
    assert.match(await terms.getAttribute('class'), /text-red-600/);
    assert.ok((await redDrawn()) >= 16, 'the unticked box is drawn with a red border');
    assert.equal(await signInsStarted(app), 0);
    assert.equal(app.opened.length, 0);
    await box.check();
    assert.doesNotMatch(await terms.getAttribute('class'), /text-red-600/);
    assert.equal(await redDrawn(), 0);
    await app.stop();
  });

  it('two quick clicks start one sign-in with the Google address and its options', async () => {
    const app = await start();
    await app.waitForAddress('/auth');
    await app.page.clock.install();
    await app.page.getByRole('checkbox').check();
    await login(app.page).click();
    await app.page
      .locator('button:has-text("Login with Google")')
      .first()
      .click({ force: true })
      .catch(() => {});
    assert.equal(await signInsStarted(app), 1);
    const opened = await app.nextOpened();
    await app.page.getByText('Almost There! Redirecting to').waitFor();
    assert.equal(app.opened.length, 1);
    const url = new URL(opened);
    assert.equal(url.origin + url.pathname, auth.origin + '/auth/v1/authorize');
    const q = Object.fromEntries(url.searchParams);
    assert.equal(q.provider, 'google');
    assert.equal(q.redirect_to, auth.origin + '/site/auth-success');
    assert.equal(q.scopes, 'https://www.googleapis.com/auth/calendar.readonly');
    assert.equal(q.access_type, 'offline');
    assert.equal(q.prompt, 'consent');
    assert.equal(q.code_challenge_method, 's256');
    assert.match(q.code_challenge, /^[A-Za-z0-9_-]{43}$/);
    // Back to the first view; the box stays ticked.
    await app.page.getByRole('button', { name: 'Click here to go back and retry.' }).click();
    assert.ok(await app.page.getByRole('checkbox').isChecked());
    await app.stop();
  });

  it('the terms and privacy buttons open the product site', async () => {
    const app = await start();
    await app.waitForAddress('/auth');
    await app.page.getByRole('button', { name: 'Term of Use' }).click();
    assert.equal(await app.nextOpened(), auth.origin + '/site/terms-of-use');
    await app.page.getByRole('button', { name: 'Privacy Policy' }).click();
    assert.equal(await app.nextOpened(), auth.origin + '/site/privacy-policy');
    assert.equal(await app.page.getByRole('checkbox').isChecked(), false);
    await app.stop();
  });
});

describe('return screen', () => {
  const routes = [
    {
      name: 'both permissions and models: the meeting list',
      privacy: '*=authorized',
      models: true,
      next: '/private/dashboard'
    },
    {
      name: 'a model folder missing: the download screen',
      privacy: '*=authorized',
      models: false,
      next: '/auth/download'
    },
    {
      name: 'a permission missing: the permission screen',
      privacy: 'kTCCServiceAudioCapture=denied;*=authorized',
      models: true,
      next: '/auth/permission'
    }
  ];
  for (const r of routes) {
    it(`a successful exchange shows the badge, then ${r.name}`, async () => {
      const app = await start(r);
      const { code } = auth.authorize(await startSignIn(app));
      app.link(`velmora://auth/callback?code=${code}`);
      await app.waitForAddress(`/auth/callback?code=${code}`);
      await app.page.getByText('Sign-In Successful!').waitFor();
      await app.waitForAddress(r.next, 10000);
      const stored = await app.page.evaluate(() => localStorage.getItem('velmoraAuth'));
      const session = JSON.parse(stored);
      assert.equal(session.user.user_metadata.full_name, 'Ada Lovelace');
      const consoleText = app.consoleLines.join('\n');
      assert.ok(!consoleText.includes(session.access_token) && !consoleText.includes(session.refresh_token));
      await app.stop();
    });
  }

  it('a code the service already took leads back to /auth without a toast', async () => {
    const app = await start();
    const { code } = auth.authorize(await startSignIn(app));
    auth.spend(code);
    app.link(`velmora://auth/callback?code=${code}`);
    await app.waitForAddress(`/auth/callback?code=${code}`);
    await app.waitForAddress('/auth');
    assert.equal(await app.page.locator('[data-sonner-toast]').count(), 0);
    assert.equal(await app.page.evaluate(() => localStorage.getItem('velmoraAuth')), null);
    await app.stop();
  });

  it('a code issued for another sign-in fails the verifier check', async () => {
    const app = await start();
    const opened = new URL(await startSignIn(app));
    opened.searchParams.set('code_challenge', 'x'.repeat(43));
    const { code } = auth.authorize(opened.toString());
    app.link(`velmora://auth/callback?code=${code}`);
    await app.waitForAddress('/auth');
    assert.ok(auth.log.some((e) => e.path === '/auth/v1/token' && e.query.grant_type === 'pkce'));
    assert.equal(await app.page.evaluate(() => localStorage.getItem('velmoraAuth')), null);
    await app.stop();
  });

  it('a sign-in link without a code shows the error toast and the sign-in screen', async () => {
    const app = await start();
    await startSignIn(app);
    app.link('velmora://auth/callback');
    await expectToast(app.page, 'Error during authentication! Retry again.');
    await app.waitForAddress('/auth');
    await app.page.getByRole('button', { name: 'Login with Google' }).waitFor();
    await app.stop();
  });

  it('a return address without a code shows the error toast and /auth', async () => {
    const app = await start();
    await app.waitForAddress('/auth');
    await app.page.goto(app.origin + '/auth/callback');
    await expectToast(app.page, 'Error during authentication! Retry again.');
    await app.waitForAddress('/auth');
    await app.stop();
  });
});

describe('a signed-in user', () => {
  it('stays where they are when a sign-in link arrives, with their session', async () => {
    const app = await start({ models: true, session: auth.storedSession() });
    await app.waitForAddress('/private/dashboard');
    const stored = await app.page.evaluate(() => localStorage.getItem('velmoraAuth'));
    const requestsBefore = auth.log.length;
    app.link('velmora://auth/callback?code=abc');
    await app.waitForLine('Deep link ignored');
    assert.equal(app.address(), '/private/dashboard');
    assert.equal(await app.page.evaluate(() => localStorage.getItem('velmoraAuth')), stored);
    assert.ok(!auth.log.slice(requestsBefore).some((e) => e.path === '/auth/v1/token'));
    await app.stop();
  });

  it('is led back, still signed in, when the return screen fails on a code', async () => {
    const app = await start({ models: true, session: auth.storedSession() });
    await app.waitForAddress('/private/dashboard');
    // A link inside the page reaches the return screen, as no deep link can.
    await app.page.evaluate(() => {
      const link = Object.assign(document.createElement('a'), {
        href: '/auth/callback?code=unknown',
        textContent: 'return'
      });
      link.dataset.testid = 'return-link';
      document.body.append(link);
    });
    await app.page.getByTestId('return-link').click();
    await app.waitForLine('handle callback result false');
    await app.page.getByTestId('dashboard').waitFor();
    assert.equal(app.address(), '/private/dashboard');
    assert.notEqual(await app.page.evaluate(() => localStorage.getItem('velmoraAuth')), null);
    await app.stop();
  });
});

describe('sign-out', () => {
  it('ends the session at the service, and the next page life starts at /auth', async () => {
    const app = await start({ models: true });
    const { code } = auth.authorize(await startSignIn(app));
    app.link(`velmora://auth/callback?code=${code}`);
    await app.waitForAddress('/private/dashboard', 15000);
    // A new page life keeps the stored session.
    await reopened(app);
    assert.equal(app.address(), '/private/dashboard');
    await app.page.getByTestId('user-menu').click();
    await app.page.getByTestId('menu-logout').click();
    await app.waitForAddress('/auth');
    assert.ok(auth.log.some((e) => e.path === '/auth/v1/logout'));
    assert.equal(await app.page.evaluate(() => localStorage.getItem('velmoraAuth')), null);
    await reopened(app);
    assert.equal(app.address(), '/auth');
    await app.stop();
  });

  it('removes the stored session when the service cannot be reached', async () => {
    const app = await start({ models: true, session: auth.storedSession() });
    await app.waitForAddress('/private/dashboard');
    auth.faults.logoutUnreachable = true;
    try {
      await app.page.getByTestId('user-menu').click();
      await app.page.getByTestId('menu-logout').click();
      await app.waitForAddress('/auth');
      assert.ok(auth.log.some((e) => e.path === '/auth/v1/logout'));
      assert.equal(await app.page.evaluate(() => localStorage.getItem('velmoraAuth')), null);
      await reopened(app);
      assert.equal(app.address(), '/auth');
    } finally {
      auth.faults.logoutUnreachable = false;
      await app.stop();
    }
  });
});
