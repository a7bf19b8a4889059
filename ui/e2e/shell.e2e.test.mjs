// Browser tests of the production build in Debian's Chromium (the engine the
// desktop shell embeds), with the bridge test double standing in for the shell.
import { after, before, describe, it } from 'node:test';
import { createHash, randomBytes } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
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

    // The sign-out also ended the session on the server (this device only).
    let refresh;
    for (let attempt = 0; attempt < 20; attempt += 1) {
      refresh = await fetch(`${backend.url}/auth/v1/token?grant_type=refresh_token`, {
        method: 'POST',
        headers,
        body: JSON.stringify({ refresh_token: session.refresh_token }),
      });
      if (!refresh.ok) break;
      await new Promise((done) => setTimeout(done, 100));
    }
    assert.equal(refresh.ok, false, 'the refresh token still works after signing out');
    await context.close();
  });

  it('completes a web sign-in handoff from the link that launched the program', async (test) => {
    if (!backend) {
      test.skip(`local backend not built (${backendBinary()}); set KAVELO_BACKEND_BIN`);
      return;
    }
    // An account that signs in with a password, then a Google sign-in with the
    // same address: the backend mails a link that joins the two. That link's
    // code is a web-handoff code, which the app exchanges for a session.
    const email = `handoff-${Date.now()}@example.com`;
    const headers = { apikey: backend.anonKey, 'Content-Type': 'application/json' };
    const signUp = await fetch(`${backend.url}/auth/v1/signup`, { method: 'POST', headers, body: JSON.stringify({ email, password: 'geheim-wachtwoord-2' }) });
    assert.ok(signUp.ok, `signup: ${signUp.status}`);

    const verifier = randomBytes(32).toString('base64url');
    const challenge = createHash('sha256').update(verifier).digest('base64url');
    const prepared = await (
      await fetch(`${backend.url}/functions/v1/oauth-prepare`, {
        method: 'POST',
        headers: { ...headers, Authorization: `Bearer ${backend.anonKey}` },
        body: JSON.stringify({ provider: 'google', client_type: 'ios', code_challenge: challenge }),
      })
    ).json();
    const state = new URL(prepared.authorize_url).searchParams.get('state');
    const authorised = await fetch(`${backend.url}/auth/v1/oauth/authorize`, {
      method: 'POST',
      redirect: 'manual',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ state, email, action: 'continue' }).toString(),
    });
    const callback = authorised.headers.get('location') ?? '';
    const firstCode = /code=([0-9a-f]+)/.exec(callback)?.[1];
    assert.ok(firstCode, `callback: ${callback}`);
    const exchanged = await (
      await fetch(`${backend.url}/functions/v1/oauth-mobile-exchange`, { method: 'POST', headers, body: JSON.stringify({ code: firstCode, code_verifier: verifier }) })
    ).json();
    assert.equal(exchanged.outcome, 'link_email_sent');

    const outbox = join(backend.dataDir ?? '', 'outbox');
    const mail = readdirSync(outbox)
      .filter((name) => name.includes('account_link'))
      .map((name) => readFileSync(join(outbox, name), 'utf8'))
      .find((text) => text.includes(email));
    const handoffCode = /kavelo:\/\/auth\/callback\?code=([0-9a-f]{64})/.exec(mail ?? '')?.[1];
    assert.ok(handoffCode, 'no account-link mail with a handoff code');

    const context = await browser.newContext();
    const config = { backendUrl: backend.url, backendAnonKey: backend.anonKey };
    const launchLink = `kavelo://auth/callback?code=${handoffCode.toUpperCase()}&next=/team`;
    const { page, problems } = await openWindow(context, server.url, 'main', { config, answers: { get_initial_deep_link: launchLink } });
    await page.waitForSelector('[data-screen="team"]');
    const storageKey = `sb-${new URL(backend.url).hostname.split('.')[0]}-auth-token`;
    const stored = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), storageKey));
    assert.equal(stored.user.email, email);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
