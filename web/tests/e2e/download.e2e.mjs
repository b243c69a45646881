// The download screen and the settings tab's buttons against the stand-in
// model server, the real download plug-in and the real unzip command.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startAuthStandin } from './auth-standin.mjs';
import { expectToast, startApp } from './harness.mjs';
import { startModelStandin } from './model-standin.mjs';

let auth;
let models;
before(async () => {
  auth = await startAuthStandin();
  models = await startModelStandin();
});
after(async () => {
  await auth.close();
  await models.close();
});
beforeEach(() => models.reset());

/** The app signed in, with the page talking to this file's stand-ins. */
function start(options = {}) {
  return startApp({
    authOrigin: auth.origin,
    session: auth.storedSession(),
    modelEndpoint: models.endpoint,
    ...options
  });
}

async function downloadScreen(options = {}) {
  const app = await start(options);
  await app.waitForAddress('/auth/download');
  return app;
}

const downloadNow = (page) => page.getByRole('button', { name: 'Download Now' });
const modelFiles = (ld) => (existsSync(join(ld, 'models')) ? readdirSync(join(ld, 'models')).sort() : []);

describe('download screen', () => {
  it('fetches and unpacks both archives, removes them and offers "Continue"', async () => {
    models.set('parakeet.zip', { kind: 'ok', throttleMs: 40 });
    models.set('qwen.zip', { kind: 'ok', throttleMs: 40 });
    const app = await downloadScreen();
    assert.equal(await app.page.getByTestId('estimate').innerText(), '*Estimated Time —');
    await downloadNow(app.page).click();
    await app.page.getByRole('button', { name: 'Downloading…' }).waitFor();
    // A click while busy starts nothing more.
    await app.page.getByRole('button', { name: 'Downloading…' }).click({ force: true });
    await app.page.getByTestId('estimate').filter({ hasText: /\d+s$/ }).waitFor();
    const midway = Number((await app.page.getByTestId('percent').innerText()).replace('%', ''));
    assert.ok(midway >= 0 && midway <= 100);
    await expectToast(app.page, 'All downloads completed!', 30000);
    assert.equal(await app.page.getByTestId('percent').innerText(), '100%');
    assert.equal(await app.page.getByTestId('estimate').count(), 0);
    assert.deepEqual(modelFiles(app.ld), ['parakeet', 'qwen']);
    assert.equal(readFileSync(join(app.ld, 'models/parakeet/vocab.txt'), 'utf8'), 'a\nb\n');
    assert.ok(existsSync(join(app.ld, 'models/qwen/weights/llm.mnn')));
    const gets = models.requests.filter((r) => r.method === 'GET').map((r) => r.name);
    assert.deepEqual(gets, ['parakeet.zip', 'qwen.zip']);
    await app.page.getByRole('button', { name: 'Continue' }).click();
    await app.waitForAddress('/private/dashboard');
    await app.stop();
  });

  it('with both models present shows 100 % and "Continue" at once, without the estimate', async () => {
    const app = await start({ models: true });
    await app.waitForAddress('/private/dashboard');
    // Holds the guard's resource-folder call until the checks end, so that the screen stays.
    let release;
    const held = new Promise((r) => (release = r));
    await app.page.route(app.origin + '/__velmora/ipc', async (route) => {
      if (route.request().postData()?.includes('"directory":11')) await held;
      await route.continue().catch(() => {});
    });
    try {
      await app.page.goto(app.origin + '/auth/download');
      await app.page.getByRole('button', { name: 'Continue' }).waitFor();
      assert.equal(await app.page.getByTestId('percent').innerText(), '100%');
      assert.equal(await app.page.getByTestId('estimate').count(), 0);
    } finally {
      release();
      await app.stop();
    }
  });

  it('without sizes shows an indeterminate bar, never NaN', async () => {
    models.set('parakeet.zip', { kind: 'ok', noLength: true, throttleMs: 40 });
    models.set('qwen.zip', { kind: 'ok', noLength: true, throttleMs: 40 });
    const app = await downloadScreen();
    await downloadNow(app.page).click();
    await app.page.locator('[role="progressbar"][data-state="indeterminate"]').waitFor();
    assert.doesNotMatch(await app.page.locator('body').innerText(), /NaN/);
    await expectToast(app.page, 'All downloads completed!', 30000);
    assert.deepEqual(modelFiles(app.ld), ['parakeet', 'qwen']);
    await app.stop();
  });

  const failures = [
    {
      name: 'a failed size query',
      rules: { 'qwen.zip': { kind: 'head500' } },
      toast: /^Failed to get the model sizes: /,
      left: []
    },
    {
      name: 'a download answered 500',
      rules: { 'qwen.zip': { kind: 'get500' } },
      toast: /^Failed to download qwen\.zip: /,
      left: ['parakeet']
    },
    {
      name: 'a truncated body',
      rules: { 'qwen.zip': { kind: 'truncated' } },
      toast: /^Failed to download qwen\.zip: /,
      left: ['parakeet']
    }
  ];
  for (const f of failures) {
    it(`after ${f.name}: error toast, no partial file, ready for another attempt`, async () => {
      for (const [name, rule] of Object.entries(f.rules)) models.set(name, rule);
      const app = await downloadScreen();
      await downloadNow(app.page).click();
      const toast = app.page.locator('[data-sonner-toast]').first();
      await toast.waitFor({ timeout: 30000 });
      assert.match(await toast.innerText(), f.toast);
      await downloadNow(app.page).waitFor();
      assert.equal(await app.page.getByRole('button', { name: 'Continue' }).count(), 0);
      assert.equal(await app.page.getByText('All downloads completed!').count(), 0);
      assert.deepEqual(modelFiles(app.ld), f.left);
      await app.stop();
    });
  }

  it('a corrupt archive: the unzip toast, no model folder, no "Continue"; the other archive still arrives', async () => {
    models.set('parakeet.zip', { kind: 'corrupt' });
    const app = await downloadScreen();
    await downloadNow(app.page).click();
    const toast = app.page.locator('[data-sonner-toast]', { hasText: 'Failed to unzip parakeet.zip: ' });
    await toast.waitFor({ timeout: 30000 });
    await downloadNow(app.page).waitFor({ timeout: 30000 });
    assert.equal(await app.page.getByRole('button', { name: 'Continue' }).count(), 0);
    assert.deepEqual(modelFiles(app.ld), ['parakeet.zip', 'qwen']);
    await app.stop();
  });

  it('an archive with "../" names unpacks nothing outside its folder', async () => {
    models.set('parakeet.zip', { kind: 'slip' });
    const app = await downloadScreen();
    await downloadNow(app.page).click();
    await expectToast(app.page, 'All downloads completed!', 30000);
    assert.deepEqual(readdirSync(join(app.ld, 'models/parakeet')), ['inside.txt']);
    assert.equal(existsSync(join(app.ld, 'models/escaped.txt')), false);
    assert.equal(existsSync(join(app.ld, 'escaped.txt')), false);
    await app.stop();
  });
});

describe('settings tab downloads', () => {
  async function generalTab(app) {
    await app.waitForAddress('/private/dashboard');
    await app.page.getByTestId('user-menu').click();
    await app.page.getByTestId('menu-settings').click();
    await app.page.getByText('Download Summary Model').waitFor();
    assert.equal(await app.page.getByTestId('general-settings').getByRole('heading').textContent(), 'General Settings');
  }

  it('each button fetches its archive into tmp, one download at a time', async () => {
    // Slow enough that the download is still running at the second click, even on a busy machine.
    models.set('qwen.zip', { kind: 'ok', throttleMs: 1000 });
    const app = await start({ models: true });
    await generalTab(app);
    const section = app.page.locator('[data-archive="qwen.zip"]');
    await section.getByRole('button', { name: 'Download' }).click();
    assert.equal(await section.getByRole('button', { name: 'Download' }).isDisabled(), true);
    await section.getByRole('button', { name: 'Download' }).click({ force: true });
    await section
      .getByRole('button', { name: 'Download' })
      .and(app.page.locator(':enabled'))
      .waitFor({ timeout: 30000 });
    assert.equal(models.requests.filter((r) => r.method === 'GET').length, 1);
    assert.ok(readFileSync(join(app.ld, 'tmp/qwen.zip')).length > 0);
    assert.equal(await section.getByRole('progressbar').getAttribute('aria-valuenow'), '100');
    await app.stop();
  });

  it('a failed download shows an error toast and leaves no file', async () => {
    models.set('parakeet.zip', { kind: '500' });
    const app = await start({ models: true });
    await generalTab(app);
    await app.page.locator('[data-archive="parakeet.zip"]').getByRole('button', { name: 'Download' }).click();
    const toast = app.page.locator('[data-sonner-toast]', { hasText: 'Failed to download parakeet.zip: ' });
    await toast.waitFor({ timeout: 15000 });
    assert.equal(existsSync(join(app.ld, 'tmp/parakeet.zip')), false);
    await app.stop();
  });
});
