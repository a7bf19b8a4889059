// Browser tests of the production build in Debian's Chromium (the engine the
// desktop shell embeds), with the bridge test double standing in for the shell.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openWindow, serveBuild, startBackend, backendBinary } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await serveBuild();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const labelOf = (page) => page.locator('[data-testid="window-label"]').innerText();

describe('window roles', () => {
  it('renders the main window: the start decision leads a signed-out user to the sign-in start', async () => {
    const context = await browser.newContext();
    const { page, problems } = await openWindow(context, server.url, 'main');
    await page.waitForSelector('[data-screen="onboarding"]');
    assert.equal(new URL(page.url()).hash, '#/onboarding');
    assert.equal(await labelOf(page), 'main');
    assert.equal(await page.title(), 'Kavelo — Van Audio naar Actiepunten in 1 klik.');
    assert.equal(await page.locator('#kavelo-loader').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('kavelo-zwevend-venster')), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('kavelo_open_at_login')), 'true');
    const commands = await page.evaluate(() => window.__KAVELO_DOUBLE__.commandNames());
    assert.ok(commands.includes('get_initial_deep_link'), commands.join(','));
    assert.ok(commands.includes('shell:autostart_enable'), commands.join(','));
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const label of ['popover', 'indicator', 'meetingprompt']) {
    it(`renders the ${label} window as a floating window`, async () => {
      const context = await browser.newContext();
      const { page, problems } = await openWindow(context, server.url, label);
      await page.waitForSelector(`[data-screen="${label}"]`);
      assert.equal(await labelOf(page), label);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('kavelo-zwevend-venster')), true);
      const commands = await page.evaluate(() => window.__KAVELO_DOUBLE__.commandNames());
      assert.ok(!commands.includes('meeting_detect_start') && !commands.includes('get_initial_deep_link'), commands.join(','));
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe('shared state between windows', () => {
  it('applies the colour scheme chosen in one window to another through the storage event', async () => {
    const context = await browser.newContext({ colorScheme: 'light' });
    const main = await openWindow(context, server.url, 'main', { hash: '#/settings' });
    const popover = await openWindow(context, server.url, 'popover');
    await popover.page.waitForSelector('[data-screen="popover"]');
    assert.equal(await popover.page.evaluate(() => document.documentElement.className.includes('light')), true);

    await main.page.evaluate(() => localStorage.setItem('theme', 'dark'));
    await popover.page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    assert.equal(await popover.page.evaluate(() => document.documentElement.style.colorScheme), 'dark');

    await main.page.evaluate(() => localStorage.setItem('theme', 'system'));
    await popover.page.waitForFunction(() => document.documentElement.classList.contains('light'));
    await context.close();
  });

  it('ignores the tray intent "open" while the recording flow holds the window and obeys "start"', async () => {
    const context = await browser.newContext();
    const main = await openWindow(context, server.url, 'main', { hash: '#/settings' });
    await main.page.waitForSelector('[data-screen="settings"]');
    const popover = await openWindow(context, server.url, 'popover');
    await popover.page.waitForSelector('[data-screen="popover"]');
    const sendFromPopover = (intent) =>
      popover.page.evaluate((value) => window.__KAVELO__.emitTo('main', 'kavelo://tray-intent', { intent: value }), intent);

    await main.page.evaluate(() => window.__KAVELO_DOUBLE__.appHooks.setRecordingFlowActive(true));
    await sendFromPopover('open');
    await sendFromPopover('settings');
    await main.page.waitForTimeout(300);
    assert.equal(new URL(main.page.url()).hash, '#/settings');

    await sendFromPopover('start');
    await main.page.waitForSelector('[data-screen="record"]');
    assert.equal(new URL(main.page.url()).hash, '#/record');

    await main.page.evaluate(() => window.__KAVELO_DOUBLE__.appHooks.setRecordingFlowActive(false));
    await sendFromPopover('open');
    await main.page.waitForSelector('[data-screen="dashboard"]');
    await context.close();
  });
});

describe('main window frame and routes', () => {
  it('shows the not-found page in Dutch and goes back to the start', async () => {
    const context = await browser.newContext();
    const { page } = await openWindow(context, server.url, 'main', { hash: '#/bestaat-niet' });
    await page.waitForSelector('text=404.');
    assert.ok(await page.isVisible('text=Deze pagina bestaat niet.'));
    await page.click('text=Terug naar start');
    await page.waitForSelector('[data-screen="onboarding"]');
    await context.close();
  });

  it('opens the account menu with its entries and closes it with Escape', async () => {
    const context = await browser.newContext();
    const { page } = await openWindow(context, server.url, 'main', { hash: '#/dashboard' });
    await page.waitForSelector('[data-screen="dashboard"]');
    assert.equal(await page.locator('.frame-initials').innerText(), 'K');
    await page.click('.frame-account-button');
    for (const text of ['Nodig teamleden uit', 'Beheer sjablonen', 'Uitloggen', 'Help via support@kavelo.nl']) {
      assert.ok(await page.isVisible(`.frame-menu >> text=${text}`), text);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.frame-menu').count(), 0);
    await page.click('text=Team');
    await page.waitForSelector('[data-screen="team"]');
    await context.close();
  });

  it('speaks English when the stored language says so', async () => {
    const context = await browser.newContext();
    const { page } = await openWindow(context, server.url, 'main', { hash: '#/nope' });
    await page.evaluate(() => localStorage.setItem('kavelo_app_language', 'en'));
    await page.reload();
    await page.waitForSelector('text=This page does not exist.');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await context.close();
  });
});

describe('with the local backend', () => {
  let backend = null;
  before(async () => {
    backend = await startBackend();
  });
  after(async () => {
    await backend?.stop();
  });

  it('restores a stored session at start and signs out from the account menu', async (test) => {
    if (!backend) {
      test.skip(`local backend not built (${backendBinary()}); set KAVELO_BACKEND_BIN`);
      return;
    }
    const email = `e2e-${Date.now()}@example.com`;
    const headers = { apikey: backend.anonKey, 'Content-Type': 'application/json' };
    const signUp = await fetch(`${backend.url}/auth/v1/signup`, { method: 'POST', headers, body: JSON.stringify({ email, password: 'geheim-wachtwoord-1' }) });
    assert.ok(signUp.ok, `signup: ${signUp.status} ${await signUp.clone().text()}`);
    const token = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ email, password: 'geheim-wachtwoord-1' }),
    });
    assert.ok(token.ok, `token: ${token.status}`);
    const session = await token.json();

    const context = await browser.newContext();
    const config = { backendUrl: backend.url, backendAnonKey: backend.anonKey };
    const storageKey = `sb-${new URL(backend.url).hostname.split('.')[0]}-auth-token`;
    await context.addInitScript(
      ([key, value]) => {
        if (!sessionStorage.getItem('seeded')) {
          localStorage.setItem(key, value);
          sessionStorage.setItem('seeded', '1');
        }
      },
      [storageKey, JSON.stringify(session)],
    );
    const { page } = await openWindow(context, server.url, 'main', { config });
    await page.waitForSelector('[data-screen="dashboard"]');
    assert.equal(await page.evaluate(() => localStorage.getItem('kavelo_vorige_gebruiker_id')), session.user.id);

    await page.click('.frame-account-button');
    await page.click('text=Uitloggen');
    await page.waitForSelector('[data-screen="onboarding"]');
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), storageKey), null);
    await context.close();
  });
});
