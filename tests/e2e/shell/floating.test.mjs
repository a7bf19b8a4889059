// The tray icon, its popover and the floating windows of the real program, under Xvfb with
// openbox and an XEmbed tray host (trayer). Clicks come from xdotool, as a user's would.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startDisplay } from '../lib/display.mjs';
import { launchProgram, temporaryHome, waitFor } from '../lib/app.mjs';

const POPOVER = { width: 296, height: 420 };

function x11(display, ...args) {
  const result = spawnSync(args[0], args.slice(1), { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${args.join(' ')}: ${result.stderr}`);
  return result.stdout.trim();
}

// A tray host at the bottom-right corner, sized to its icons.
async function startTrayer(display) {
  const trayer = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request',
    '--height', '24', '--SetDockType', 'true', '--expand', 'false'], {
    env: { ...process.env, DISPLAY: display }, stdio: 'ignore',
  });
  await waitFor(() => spawnSync('xdotool', ['search', '--class', 'trayer'],
    { env: { ...process.env, DISPLAY: display } }).status === 0, { message: 'trayer' });
  return {
    async stop() {
      if (trayer.exitCode === null) {
        trayer.kill('SIGTERM');
        await once(trayer, 'exit').catch(() => {});
      }
    },
  };
}

// Where the popover must go for an icon rectangle (physical pixels, one monitor at 0,0).
function expectedPopover(icon, monitor, scale) {
  const m = Math.round(8 * scale);
  const pw = Math.round(POPOVER.width * scale);
  const ph = Math.round(POPOVER.height * scale);
  let x = Math.trunc(monitor.width / 2) < icon.x + Math.trunc(icon.width / 2) ? icon.x + icon.width - pw : icon.x;
  let y = Math.trunc(monitor.height / 2) < icon.y + Math.trunc(icon.height / 2) ? icon.y - m - ph : icon.y + icon.height + m;
  x = Math.min(Math.max(x, m), Math.max(monitor.width - pw - m, 0));
  y = Math.min(Math.max(y, m), Math.max(monitor.height - ph - m, 0));
  return { x, y };
}

function toPhysical(rect, scale) {
  return { x: Math.round(rect.x * scale), y: Math.round(rect.y * scale),
    width: Math.round(rect.width * scale), height: Math.round(rect.height * scale) };
}

for (const scale of [1, 1.5]) {
  describe(`tray and floating windows at scale ${scale}`, () => {
    let display;
    let trayer;
    let app;
    let icon; // logical, as the tray host reports it
    let gtkSettings;
    const windows = async () => (await app.invoke('main', 'test:windows')).ok;
    const popoverVisible = async () => (await windows()).popover.visible;
    const clickIcon = (button = 1) => {
      // The middle of the icon, in X11 (physical) pixels.
      const physical = toPhysical(icon, scale);
      x11(display.display, 'xdotool', 'mousemove', String(physical.x + Math.trunc(physical.width / 2)),
        String(physical.y + Math.trunc(physical.height / 2)), 'click', String(button));
    };

    before(async () => {
      display = await startDisplay();
      trayer = await startTrayer(display.display);
      const extraEnv = scale === 1 ? {} : { QT_SCALE_FACTOR: String(scale) };
      // No settings portal here (no session bus): the GTK settings decide the panel's theme.
      delete process.env.DBUS_SESSION_BUS_ADDRESS;
      delete process.env.GTK_THEME;
      const home = temporaryHome();
      gtkSettings = path.join(home, 'config', 'gtk-3.0', 'settings.ini');
      fs.mkdirSync(path.dirname(gtkSettings), { recursive: true });
      fs.writeFileSync(gtkSettings, '[Settings]\ngtk-theme-name=Adwaita\n');
      app = await launchProgram({ display: display.display, home, extraEnv });
      const tray = await waitFor(async () => {
        const { ok } = await app.invoke('main', 'test:tray');
        return ok && ok.geometry ? ok : null;
      }, { message: 'the icon to be embedded', timeout: 20_000 });
      icon = tray.geometry;
    });

    after(async () => {
      await app?.stop();
      await trayer?.stop();
      await display?.stop();
    });

    test('the icon: tooltip, menu items, an image at least as large as its slot', async () => {
      const { ok: tray } = await app.invoke('main', 'test:tray');
      assert.equal(tray.available, true);
      assert.equal(tray.visible, true);
      assert.equal(tray.tooltip, 'Kavelo');
      assert.deepEqual(tray.menu, ['Open Kavelo', 'Kavelo afsluiten']);
      assert.ok([16, 20, 24, 32].includes(tray.size));
      assert.ok(tray.size >= Math.min(32, Math.round(icon.width * scale)), JSON.stringify(tray));
      assert.equal(tray.glyph, 'black', 'a light GTK theme: black');
    });

    test('a change to a dark theme while running swaps the glyph to white, and back', async () => {
      const glyph = async () => (await app.invoke('main', 'test:tray')).ok.glyph;
      // Written the way editors do: a new file renamed over the old one.
      fs.writeFileSync(`${gtkSettings}.new`, '[Settings]\ngtk-theme-name=Adwaita-dark\n');
      fs.renameSync(`${gtkSettings}.new`, gtkSettings);
      await waitFor(async () => (await glyph()) === 'white', { message: 'white glyph' });
      fs.rmSync(gtkSettings);
      await waitFor(async () => (await glyph()) === 'black', { message: 'black glyph when unreadable' });
      fs.writeFileSync(gtkSettings, '[Settings]\ngtk-application-prefer-dark-theme=1\n');
      await waitFor(async () => (await glyph()) === 'white', { message: 'white glyph (prefer dark)' });
      fs.writeFileSync(gtkSettings, '[Settings]\ngtk-theme-name=Adwaita\n');
      await waitFor(async () => (await glyph()) === 'black', { message: 'black glyph' });
    });

    test('a left click opens the popover next to the icon; a second click closes it for good', async () => {
      clickIcon();
      await waitFor(popoverVisible, { message: 'popover to open' });
      const { popover } = await windows();
      const expected = expectedPopover(toPhysical(icon, scale), { width: 1920, height: 1080 }, scale);
      assert.deepEqual({ x: popover.x, y: popover.y }, expected);
      await waitFor(async () => (await windows()).popover.focused, { message: 'popover focus' });

      clickIcon();
      await waitFor(async () => !(await popoverVisible()), { message: 'popover to close' });
      await new Promise((resolve) => setTimeout(resolve, 600));
      assert.equal(await popoverVisible(), false, 'stays closed');
    });

    test('a click 250 ms after the popover lost focus to another window opens it again', async () => {
      clickIcon();
      await waitFor(popoverVisible, { message: 'popover to open' });
      // Another window takes the focus: a click into the main window.
      const { main } = await windows();
      x11(display.display, 'xdotool', 'mousemove', String(main.x + 200), String(main.y + 200), 'click', '1');
      await waitFor(async () => !(await popoverVisible()), { message: 'popover to hide on focus loss' });
      await new Promise((resolve) => setTimeout(resolve, 250));
      clickIcon();
      await waitFor(popoverVisible, { message: 'popover to open again' });
      clickIcon();
      await waitFor(async () => !(await popoverVisible()), { message: 'popover to close' });
    });

    test('a right click opens the menu, not the popover', async () => {
      clickIcon(3);
      await new Promise((resolve) => setTimeout(resolve, 400));
      assert.equal(await popoverVisible(), false);
      x11(display.display, 'xdotool', 'key', 'Escape');
    });

    test('the indicator is frameless, stays on top and does not take focus', async () => {
      const { main } = await windows();
      x11(display.display, 'xdotool', 'mousemove', String(main.x + 200), String(main.y + 200), 'click', '1');
      await waitFor(async () => (await windows()).main.focused, { message: 'main focus' });
      const activeBefore = x11(display.display, 'xdotool', 'getactivewindow');

      assert.deepEqual(await app.invoke('main', 'indicator_show', { collapsed: false }), { ok: null });
      const shown = await waitFor(async () => {
        const { indicator } = await windows();
        return indicator.visible ? indicator : null;
      }, { message: 'indicator' });
      assert.equal(shown.frameless, true);
      assert.equal(shown.alwaysOnTop, true);
      assert.equal(shown.acceptsFocus, false);
      const width = Math.round(236 * scale);
      assert.deepEqual({ x: shown.x, y: shown.y, width: shown.width, height: shown.height },
        { x: 1920 - Math.round(252 * scale), y: Math.round(16 * scale), width, height: Math.round(68 * scale) });

      // What the window manager sees: above the others, never given the input focus.
      const id = x11(display.display, 'xdotool', 'search', '--name', '^Kavelo-opname$');
      const properties = x11(display.display, 'xprop', '-id', id, '_NET_WM_STATE', 'WM_HINTS');
      assert.match(properties, /_NET_WM_STATE_ABOVE/);
      assert.match(properties, /accepts input or input focus: False/);
      const geometry = x11(display.display, 'xdotool', 'getwindowgeometry', id);
      assert.match(geometry, new RegExp(`Position: ${shown.x},${shown.y}\\b`));
      assert.match(geometry, new RegExp(`Geometry: ${width}x${Math.round(68 * scale)}`));
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(x11(display.display, 'xdotool', 'getactivewindow'), activeBefore);
      assert.equal((await windows()).indicator.focused, false);

      // A click on another window leaves it above that window.
      x11(display.display, 'xdotool', 'mousemove', String(main.x + 300), String(main.y + 300), 'click', '1');
      assert.match(x11(display.display, 'xprop', '-id', id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
      assert.equal((await windows()).indicator.visible, true);
    });

    test('the meeting prompt is centred at the top and does not take focus', async () => {
      const activeBefore = x11(display.display, 'xdotool', 'getactivewindow');
      assert.deepEqual(await app.invoke('main', 'meetingprompt_show', { app: 'Zoom' }), { ok: null });
      const prompt = await waitFor(async () => {
        const { meetingprompt } = await windows();
        return meetingprompt.visible ? meetingprompt : null;
      }, { message: 'prompt' });
      assert.deepEqual({ x: prompt.x, y: prompt.y, width: prompt.width },
        { x: Math.round((1920 - 720 * scale) / 2), y: Math.round(10 * scale), width: Math.round(720 * scale) });
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(x11(display.display, 'xdotool', 'getactivewindow'), activeBefore);
      assert.deepEqual(await app.invoke('main', 'meetingprompt_hide'), { ok: null });
      assert.deepEqual(await app.invoke('main', 'indicator_hide'), { ok: null });
    });
  });
}
