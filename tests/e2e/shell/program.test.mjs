// The real desktop program under a virtual display with a window manager, driven through
// its web views over the DevTools protocol.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { startDisplay } from '../lib/display.mjs';
import { launchProgram, startAgain, temporaryHome, waitFor } from '../lib/app.mjs';

function recordEvents(page, name) {
  return page.evaluate(async (eventName) => {
    window.__received = window.__received || {};
    window.__received[eventName] = [];
    await window.__KAVELO__.listen(eventName, (payload) => window.__received[eventName].push(payload));
  }, name);
}

function received(page, name) {
  return page.evaluate((eventName) => window.__received[eventName], name);
}

describe('the desktop program', () => {
  let display;
  let app;

  before(async () => {
    display = await startDisplay();
    app = await launchProgram({ display: display.display });
  });

  after(async () => {
    await app?.stop();
    await display?.stop();
  });

  test('declares four windows with their flags and shows only main', async () => {
    const { ok: windows } = await app.invoke('main', 'test:windows');
    assert.deepEqual(Object.keys(windows).sort(), ['indicator', 'main', 'meetingprompt', 'popover']);
    const expected = {
      main: { title: 'Kavelo', width: 1040, height: 720, minimumWidth: 980, minimumHeight: 660,
        frameless: false, alwaysOnTop: false, tool: false, acceptsFocus: true, resizable: true, visible: true },
      popover: { title: 'Kavelo', width: 296, height: 420, frameless: true, alwaysOnTop: true,
        tool: true, acceptsFocus: true, translucent: true, resizable: false, visible: false },
      indicator: { title: 'Kavelo-opname', width: 236, height: 68, frameless: true, alwaysOnTop: true,
        tool: true, acceptsFocus: false, translucent: true, resizable: false, visible: false },
      meetingprompt: { title: 'Kavelo-meetingprompt', width: 720, height: 76, frameless: true,
        alwaysOnTop: true, tool: true, acceptsFocus: false, translucent: true, resizable: false, visible: false },
    };
    for (const [label, flags] of Object.entries(expected)) {
      for (const [key, value] of Object.entries(flags)) {
        assert.equal(windows[label][key], value, `${label}.${key}`);
      }
    }
    await waitFor(async () => (await app.invoke('main', 'test:windows')).ok.main.focused,
      { message: 'main to have focus' });
  });

  test('every page knows its window and can reach the core', async () => {
    for (const label of ['main', 'popover', 'indicator', 'meetingprompt']) {
      const page = await app.page(label);
      assert.match(page.url(), /^kavelo-app:\/\/ui\/index\.html(#.*)?$/);
    }
    assert.deepEqual(await app.invoke('main', 'get_initial_deep_link'), { ok: null });
    const version = await app.invoke('popover', 'shell:app_version');
    assert.match(version.ok, /^\d+\.\d+\.\d+$/);
  });

  test('bridge errors come back as rejected promises with readable text', async () => {
    const wrongType = await app.invoke('main', 'indicator_show', { collapsed: 'true' });
    assert.match(wrongType.error, /indicator_show.*collapsed/);
    const unknown = await app.invoke('main', 'does_not_exist', {});
    assert.match(unknown.error, /does_not_exist/);
    const missing = await app.invoke('main', 'indicator_set_collapsed', { collapsed: true });
    assert.match(missing.error, /indicator_set_collapsed.*wide/);
  });

  test('events reach every window, or only the one addressed', async () => {
    const main = await app.page('main');
    const popover = await app.page('popover');
    await recordEvents(main, 'kavelo://test');
    await recordEvents(popover, 'kavelo://test');
    await popover.evaluate(() => window.__KAVELO__.emit('kavelo://test', { n: 1 }));
    await main.evaluate(() => window.__KAVELO__.emitTo('popover', 'kavelo://test', { n: 2 }));
    await waitFor(async () => (await received(popover, 'kavelo://test')).length === 2);
    assert.deepEqual(await received(popover, 'kavelo://test'), [{ n: 1 }, { n: 2 }]);
    assert.deepEqual(await received(main, 'kavelo://test'), [{ n: 1 }]);
    const unlisten = await main.evaluate(async () => {
      const stop = await window.__KAVELO__.listen('kavelo://other', () => { window.__other = true; });
      stop();
      await window.__KAVELO__.emit('kavelo://other', null);
      await new Promise((resolve) => setTimeout(resolve, 100));
      return window.__other === undefined;
    });
    assert.ok(unlisten, 'an unlistened handler is not called');
  });

  test('a second start with a link delivers it once and ends with code 0', async () => {
    const main = await app.page('main');
    await recordEvents(main, 'deep-link://new-url');
    await app.invoke('main', 'shell:window_hide', {});
    const second = startAgain(app.home, display.display, ['kavelo://auth/callback?code=abc']);
    assert.equal(second.code, 0, second.stderr);
    await waitFor(async () => (await received(main, 'deep-link://new-url')).length >= 2);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const events = await received(main, 'deep-link://new-url');
    const strings = events.filter((payload) => typeof payload === 'string');
    assert.deepEqual(strings, ['kavelo://auth/callback?code=abc']);
    assert.deepEqual(await app.invoke('main', 'shell:window_is_visible', {}), { ok: true });
  });

  test('a second start without arguments brings main back', async () => {
    await app.invoke('main', 'shell:window_hide', {});
    assert.deepEqual(await app.invoke('main', 'shell:window_is_visible', {}), { ok: false });
    const second = startAgain(app.home, display.display, []);
    assert.equal(second.code, 0, second.stderr);
    await waitFor(async () => (await app.invoke('main', 'shell:window_is_visible', {})).ok === true,
      { message: 'main to be shown again' });
  });

  test('closing main with the window manager hides it and keeps the program', async () => {
    const closed = spawnSync('wmctrl', ['-F', '-c', 'Kavelo'], { env: { ...process.env, DISPLAY: display.display } });
    assert.equal(closed.status, 0);
    await waitFor(async () => (await app.invoke('popover', 'shell:window_is_visible', { label: 'main' })).ok === false,
      { message: 'main to be hidden' });
    assert.equal(app.child.exitCode, null);
    await app.invoke('popover', 'shell:window_show', { label: 'main' });
  });

  test('links leave the web view for the default browser; other schemes are refused', async () => {
    const refused = await app.invoke('main', 'shell:open_url', { url: 'file:///etc/passwd' });
    assert.ok(refused.error);
    assert.deepEqual(await app.invoke('main', 'shell:open_url', { url: 'https://example.com/a' }), { ok: null });
    const main = await app.page('main');
    await main.evaluate(() => {
      const link = document.createElement('a');
      link.href = 'https://example.com/b';
      link.textContent = 'extern';
      link.id = 'external-link';
      document.body.appendChild(link);
    });
    const before = main.url();
    await main.click('#external-link', { noWaitAfter: true });
    const log = `${app.home}/opened.log`;
    await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('/b'),
      { message: 'the browser stand-in to be called' });
    assert.equal(main.url(), before);
    assert.deepEqual(fs.readFileSync(log, 'utf8').trim().split('\n'),
      ['https://example.com/a', 'https://example.com/b']);
  });

  test('the autostart entry can be switched on and off', async () => {
    // The UI switches it on at the first run, so start from off.
    assert.deepEqual(await app.invoke('main', 'shell:autostart_disable'), { ok: null });
    assert.deepEqual(await app.invoke('main', 'shell:autostart_is_enabled'), { ok: false });
    assert.deepEqual(await app.invoke('main', 'shell:autostart_enable'), { ok: null });
    assert.deepEqual(await app.invoke('main', 'shell:autostart_is_enabled'), { ok: true });
    const entry = fs.readFileSync(`${app.home}/config/autostart/nl.kavelo.windows.desktop`, 'utf8');
    assert.match(entry, /^Exec="[^"]*kavelo"$/m);
    assert.deepEqual(await app.invoke('main', 'shell:autostart_disable'), { ok: null });
    assert.deepEqual(await app.invoke('main', 'shell:autostart_is_enabled'), { ok: false });
  });

  test('the kavelo scheme is registered for the user', () => {
    const entry = fs.readFileSync(`${app.home}/data/applications/nl.kavelo.windows.desktop`, 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/kavelo;$/m);
    assert.match(entry, /^Exec="[^"]*kavelo" %u$/m);
    const list = fs.readFileSync(`${app.home}/config/mimeapps.list`, 'utf8');
    assert.match(list, /^x-scheme-handler\/kavelo=nl\.kavelo\.windows\.desktop$/m);
  });

  test('quit_app ends the program with code 0', async () => {
    const main = await app.page('main');
    main.evaluate(() => window.__KAVELO__.invoke('quit_app')).catch(() => {});
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});

describe('start and end', () => {
  test('a start link is answered by get_initial_deep_link', async () => {
    const app = await launchProgram({ args: ['kavelo://invite?token=1'] });
    try {
      assert.deepEqual(await app.invoke('main', 'get_initial_deep_link'), { ok: 'kavelo://invite?token=1' });
    } finally {
      await app.stop();
    }
  });

  test('SIGTERM ends the program cleanly and local storage survives it', async () => {
    const home = temporaryHome();
    const first = await launchProgram({ home });
    const main = await first.page('main');
    await main.evaluate(() => localStorage.setItem('kavelo_test', 'bewaard'));
    first.child.kill('SIGTERM');
    const { code } = await first.exited;
    assert.equal(code, 0);
    await first.browser.close().catch(() => {});

    const second = await launchProgram({ home });
    try {
      const popover = await second.page('popover');
      assert.equal(await popover.evaluate(() => localStorage.getItem('kavelo_test')), 'bewaard');
    } finally {
      await second.stop();
    }
  });

  test('a start without a display fails with the start-up message', () => {
    const home = temporaryHome();
    const env = { ...process.env, HOME: home, KAVELO_DATA_DIR: `${home}/kavelo` };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.QT_QPA_PLATFORM;
    const result = spawnSync(process.env.KAVELO_PROGRAM ?? new URL('../../../build/bin/kavelo', import.meta.url).pathname,
      [], { env, encoding: 'utf8' });
    assert.notEqual(result.status, 0);
    assert.match(result.stderr, /^fout bij het starten van Kavelo/m);
  });
});
