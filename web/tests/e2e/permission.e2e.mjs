// The permission screen against the real permission commands and the
// stand-in privacy framework: grant, deny and partial cases.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAuthStandin } from './auth-standin.mjs';
import { expectToast, startApp } from './harness.mjs';

const MIC = 'kTCCServiceMicrophone';
const AUDIO = 'kTCCServiceAudioCapture';

let auth;
before(async () => (auth = await startAuthStandin()));
after(() => auth.close());

async function permissionScreen(privacy, models = true) {
  const app = await startApp({ authOrigin: auth.origin, privacy, models, session: auth.storedSession() });
  await app.waitForAddress('/auth/permission');
  return app;
}

// Written for each history entry the page makes, with the entry's path.
const HISTORY_LINE = 'History entry';

/** Makes the page write a line for each history entry its navigations make. */
async function logHistoryEntries(page) {
  await page.evaluate((line) => {
    for (const name of ['pushState', 'replaceState']) {
      const original = history[name];
      history[name] = function (state, unused, url) {
        const answer = original.call(this, state, unused, url);
        console.log(line, location.pathname);
        return answer;
      };
    }
  }, HISTORY_LINE);
}

const card = (page, id) => page.locator(`[data-card="${id}"]`);
const continueButton = (page) => page.getByRole('button', { name: 'Continue' });
const granted = (page, id) => card(page, id).locator('[data-granted]').count();

describe('permission screen', () => {
  it('"Continue" is disabled on entry; both granted leads to the meeting list', async () => {
    const app = await permissionScreen(`${MIC}=not_decided,grant;${AUDIO}=not_decided,grant`);
    assert.equal(await continueButton(app.page).isDisabled(), true);
    await card(app.page, 'microphone').getByRole('button').click();
    await card(app.page, 'microphone').locator('[data-granted]').waitFor();
    assert.equal(await continueButton(app.page).isDisabled(), false);
    await card(app.page, 'system-audio').getByRole('button').click();
    await card(app.page, 'system-audio').locator('[data-granted]').waitFor();
    await continueButton(app.page).click();
    await app.waitForAddress('/private/dashboard');
    await app.stop();
  });

  it('both granted without models leads to the download screen', async () => {
    const app = await permissionScreen(`${MIC}=not_decided,grant;${AUDIO}=not_decided,grant`, false);
    await card(app.page, 'microphone').getByRole('button').click();
    await card(app.page, 'system-audio').getByRole('button').click();
    await card(app.page, 'system-audio').locator('[data-granted]').waitFor();
    await continueButton(app.page).click();
    await app.waitForAddress('/auth/download');
    await app.stop();
  });

  it('only the microphone granted: "Continue" shows the error toast and stays', async () => {
    const app = await permissionScreen(`${MIC}=not_decided,grant;${AUDIO}=not_decided,deny`);
    await card(app.page, 'microphone').getByRole('button').click();
    await card(app.page, 'microphone').locator('[data-granted]').waitFor();
    await card(app.page, 'system-audio').getByRole('button').click();
    await expectToast(
      app.page,
      "Audio Permission Was not granted. Please open system Settings > Privacy & Security > 'Screen & System Audio Recording' & allow Velmora to access audio."
    );
    assert.equal(await granted(app.page, 'system-audio'), 0);
    await logHistoryEntries(app.page);
    const from = app.consoleLines.length;
    await continueButton(app.page).click();
    await expectToast(app.page, 'Error occured with permissions. Try again or contact support!');
    // The screen leads to itself again: the entry its navigation ends with.
    const entry = await app.waitForLine(HISTORY_LINE, { from });
    assert.equal(app.consoleLines[entry], `${HISTORY_LINE} /auth/permission`);
    assert.equal(app.address(), '/auth/permission');
    assert.equal(await granted(app.page, 'microphone'), 1);
    await app.stop();
  });

  it('a microphone refused earlier fails at once with the way to System Settings, each click', async () => {
    const app = await permissionScreen(`${MIC}=denied;${AUDIO}=authorized`);
    const text =
      'Microphone Permission Was not granted. Please open system Settings > Privacy & Security > Microphone & allow Velmora to access microphone.';
    for (let attempt = 0; attempt < 2; attempt++) {
      await card(app.page, 'microphone').getByRole('button').click();
      await expectToast(app.page, text);
      assert.equal(await granted(app.page, 'microphone'), 0);
    }
    assert.equal(await continueButton(app.page).isDisabled(), true);
    await app.stop();
  });

  it('a permission held at start: its button does nothing; the other one leads on', async () => {
    const app = await permissionScreen(`${MIC}=authorized;${AUDIO}=not_decided,grant`);
    const requests = [];
    app.page.on('request', (request) => {
      if (request.url().endsWith('/__velmora/ipc')) requests.push(request.postData() ?? '');
    });
    await card(app.page, 'microphone').getByRole('button').click();
    // A request the click started goes ahead of this call, and its answer too.
    await app.page.evaluate((service) => window.__VELMORA__.invoke('check_perm', { service }), MIC);
    assert.equal(requests.filter((body) => body.includes('request_perm')).length, 0);
    assert.equal(await granted(app.page, 'microphone'), 0);
    assert.equal(await continueButton(app.page).isDisabled(), true);
    await card(app.page, 'system-audio').getByRole('button').click();
    await card(app.page, 'system-audio').locator('[data-granted]').waitFor();
    await continueButton(app.page).click();
    await app.waitForAddress('/private/dashboard');
    await app.stop();
  });
});
