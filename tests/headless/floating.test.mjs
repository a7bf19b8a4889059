// The indicator, the meeting prompt and the tray through kavelo-headless: every numeric
// example of their rules, and the popover's toggle on the virtual clock.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { startHeadless, stopAll } from './harness.mjs';

afterEach(stopAll);

const screens = (list) => ['--screens', JSON.stringify(list)];
const FULL_HD = { x: 0, y: 0, width: 1920, height: 1080, scale: 1 };

async function windows(h) {
  const reply = await h.call('harness_windows');
  return reply.ok;
}

function geometry(window) {
  const { x, y, width, height } = window;
  return { x, y, width, height };
}

describe('indicator and meeting prompt', () => {
  test('placement examples', async () => {
    const cases = [
      { screen: FULL_HD, cmd: 'indicator_show', args: { collapsed: false }, label: 'indicator',
        expected: { x: 1668, y: 16, width: 236, height: 68 } },
      { screen: { ...FULL_HD, scale: 1.5 }, cmd: 'indicator_show', args: { collapsed: false }, label: 'indicator',
        expected: { x: 1542, y: 24, width: 354, height: 102 } },
      { screen: FULL_HD, cmd: 'indicator_set_collapsed', args: { collapsed: true, wide: true }, label: 'indicator',
        expected: { x: 1732, y: 16, width: 172, height: 46 } },
      { screen: FULL_HD, cmd: 'meetingprompt_show', args: { app: 'Zoom' }, label: 'meetingprompt',
        expected: { x: 600, y: 10, width: 720, height: 76 } },
      { screen: { ...FULL_HD, scale: 1.25 }, cmd: 'meetingprompt_show', args: { app: 'Zoom' }, label: 'meetingprompt',
        expected: { x: 510, y: 13, width: 900, height: 95 } },
    ];
    for (const { screen, cmd, args, label, expected } of cases) {
      const h = startHeadless(screens([screen]));
      assert.deepEqual(await h.call(cmd, args), { id: 1, ok: null }, cmd);
      assert.deepEqual(geometry((await windows(h))[label]), expected, `${cmd} @${screen.scale}`);
      await h.close();
    }
  });

  test('on a second monitor to the left', async () => {
    const h = startHeadless(screens([FULL_HD, { x: -1280, y: 0, width: 1280, height: 1024, scale: 1 }]));
    await h.call('harness_move', { label: 'indicator', x: -900, y: 300 });
    assert.equal((await h.call('indicator_show', { collapsed: false })).ok, null);
    assert.deepEqual(geometry((await windows(h)).indicator), { x: -252, y: 16, width: 236, height: 68 });
    await h.close();
  });

  test('a visible indicator is neither moved nor resized; set_collapsed keeps visibility', async () => {
    const h = startHeadless();
    await h.call('indicator_set_collapsed', { collapsed: true, wide: false });
    let indicator = (await windows(h)).indicator;
    assert.equal(indicator.visible, false, 'a hidden indicator stays hidden');
    assert.deepEqual(geometry(indicator), { x: 1744, y: 16, width: 160, height: 46 });

    await h.call('indicator_show', { collapsed: false });
    const shown = (await windows(h)).indicator;
    assert.equal(shown.visible, true);
    assert.equal(shown.alwaysOnTop, true);
    assert.equal(shown.focused, false);
    assert.deepEqual(geometry(shown), { x: 1668, y: 16, width: 236, height: 68 });

    await h.call('indicator_show', { collapsed: true });
    assert.deepEqual((await windows(h)).indicator, shown, 'expanded indicator stays expanded');

    assert.equal((await h.call('indicator_hide')).ok, null);
    assert.equal((await h.call('indicator_hide')).ok, null);
    assert.equal((await windows(h)).indicator.visible, false);
    await h.close();
  });

  test('the prompt hears of its meeting on every call, alone, and never takes focus', async () => {
    const h = startHeadless();
    await h.call('meetingprompt_show', { app: 'Zoom' });
    await h.call('meetingprompt_show', { app: 'Google Meet' });
    const events = h.events('kavelo://meeting-prompt');
    assert.deepEqual(events.map((e) => [e.target, e.payload]),
      [['meetingprompt', { app: 'Zoom' }], ['meetingprompt', { app: 'Google Meet' }]]);
    const all = await windows(h);
    assert.equal(all.meetingprompt.visible, true);
    assert.equal(all.meetingprompt.focused, false);
    assert.equal(all.main.focused, true, 'the user keeps the keyboard');
    assert.equal((await h.call('meetingprompt_hide')).ok, null);
    assert.equal((await windows(h)).meetingprompt.visible, false);
    assert.match((await h.call('meetingprompt_show', {})).error, /meetingprompt_show.*app/);
    await h.close();
  });
});

describe('tray', () => {
  test('popover placement examples (logical icon rectangle in, physical position out)', async () => {
    const cases = [
      { screen: FULL_HD, icon: { x: 1700, y: 1050, width: 24, height: 24 }, expected: { x: 1428, y: 622 } },
      { screen: FULL_HD, icon: { x: 1700, y: 4, width: 24, height: 24 }, expected: { x: 1428, y: 36 } },
      { screen: FULL_HD, icon: { x: 10, y: 1050, width: 24, height: 24 }, expected: { x: 10, y: 622 } },
      { screen: FULL_HD, icon: { x: 2, y: 1050, width: 24, height: 24 }, expected: { x: 8, y: 622 } },
      { screen: { x: 0, y: 0, width: 2880, height: 1620, scale: 1.5 }, icon: { x: 1700, y: 1050, width: 24, height: 24 },
        expected: { x: 2550 + 36 - 444, y: 1575 - 12 - 630 } },
    ];
    for (const { screen, icon, expected } of cases) {
      const h = startHeadless(screens([screen]));
      assert.equal((await h.call('harness_tray_click', icon)).ok, null);
      const { popover } = await windows(h);
      assert.equal(popover.visible, true);
      assert.equal(popover.focused, true);
      assert.deepEqual({ x: popover.x, y: popover.y }, expected, JSON.stringify(icon));
      await h.close();
    }
  });

  test('a click toggles; a click right after a focus-loss hide keeps it closed (virtual clock)', async () => {
    const h = startHeadless(['--virtual-clock']);
    const icon = { x: 1700, y: 1050, width: 24, height: 24 };
    const visible = async () => (await windows(h)).popover.visible;

    await h.call('harness_tray_click', icon);
    assert.equal(await visible(), true);
    await h.call('harness_tray_click', icon);
    assert.equal(await visible(), false, 'second click closes');
    await h.call('harness_tray_click', icon);
    assert.equal(await visible(), true, 'third click opens again');

    // The click on the icon takes the focus first, then arrives as a click.
    await h.call('harness_focus_lost', { label: 'popover' });
    assert.equal(await visible(), false);
    await h.call('harness_advance_ms', { ms: 199 });
    await h.call('harness_tray_click', icon);
    assert.equal(await visible(), false, '199 ms after the focus loss: stays closed');
    await h.call('harness_advance_ms', { ms: 1 });
    await h.call('harness_tray_click', icon);
    assert.equal(await visible(), true, '200 ms after: opens');

    await h.call('harness_focus_lost', { label: 'popover' });
    await h.call('harness_advance_ms', { ms: 250 });
    await h.call('harness_tray_click', icon);
    assert.equal(await visible(), true, '250 ms after the popover lost focus: opens');

    // Another window taking the focus hides the popover too.
    await h.call('harness_second_instance', { args: [] });
    const all = await windows(h);
    assert.equal(all.popover.visible, false);
    assert.equal(all.main.focused, true);
    await h.close();
  });

  test('without --virtual-clock the rule runs in real time', async () => {
    const h = startHeadless();
    const icon = { x: 1700, y: 1050, width: 24, height: 24 };
    assert.match((await h.call('harness_advance_ms', { ms: 10 })).error, /--virtual-clock/);
    await h.call('harness_tray_click', icon);
    await h.call('harness_focus_lost', { label: 'popover' });
    await h.call('harness_tray_click', icon);
    assert.equal((await windows(h)).popover.visible, false);
    await new Promise((resolve) => setTimeout(resolve, 250));
    await h.call('harness_tray_click', icon);
    assert.equal((await windows(h)).popover.visible, true);
    await h.close();
  });

  test('image choice', async () => {
    const h = startHeadless();
    const cases = [
      [{}, { size: 16, glyph: 'black' }],
      [{ smallIconWidth: 18 }, { size: 20, glyph: 'black' }],
      [{ smallIconWidth: 40 }, { size: 32, glyph: 'black' }],
      [{ smallIconWidth: 0 }, { size: 16, glyph: 'black' }],
      [{ smallIconWidth: -3 }, { size: 16, glyph: 'black' }],
      [{ smallIconWidth: 24, lightTheme: false }, { size: 24, glyph: 'white' }],
      [{}, { size: 24, glyph: 'white' }],
      [{ lightTheme: true }, { size: 24, glyph: 'black' }],
      [{ lightTheme: false }, { size: 24, glyph: 'white' }],
      [{ lightTheme: null }, { size: 24, glyph: 'black' }],
    ];
    for (const [args, expected] of cases) {
      assert.deepEqual((await h.call('harness_tray', args)).ok, expected, JSON.stringify(args));
    }
    assert.match((await h.call('harness_tray', { lightTheme: 'dark' })).error, /lightTheme/);
    assert.match((await h.call('harness_tray', { smallIconWidth: 1.5 })).error, /smallIconWidth/);
    await h.close();
  });

  test('menu: open shows main, quit ends the program with 0', async () => {
    const h = startHeadless();
    await h.call('harness_close', { label: 'main' });
    assert.equal((await windows(h)).main.visible, false);
    await h.call('harness_tray_menu', { id: 'open' });
    assert.equal((await windows(h)).main.visible, true);
    await h.call('harness_tray_menu', { id: 'nothing' });
    h.sendLine(JSON.stringify({ id: 99, cmd: 'harness_tray_menu', args: { id: 'quit' } }));
    assert.equal((await h.exited).code, 0);
    assert.equal(h.lines.find((line) => line.id === 99), undefined, 'quit does not answer');
  });

  test('hostile harness arguments are refused', async () => {
    const h = startHeadless();
    assert.match((await h.call('harness_tray_click', { x: 1, y: 2, width: 3 })).error, /height/);
    assert.match((await h.call('harness_tray_click', { x: 1e300, y: 2, width: 3, height: 4 })).error, /x/);
    assert.match((await h.call('harness_focus_lost', { label: 'nope' })).error, /nope/);
    assert.match((await h.call('harness_advance_ms', { ms: 1 })).error, /virtual-clock/);
    await h.close();
  });
});
