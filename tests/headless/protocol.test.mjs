import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { startHeadless, stopAll } from './harness.mjs';

afterEach(stopAll);

describe('kavelo-headless protocol', () => {
  test('argument checks name the command and the key; the handler does not run', async () => {
    const h = startHeadless();
    const cases = [
      { cmd: 'indicator_set_collapsed', args: { collapsed: true }, mentions: ['indicator_set_collapsed', 'wide'] },
      { cmd: 'indicator_show', args: { collapsed: 'true' }, mentions: ['indicator_show', 'collapsed'] },
      { cmd: 'no_such_command', args: {}, mentions: ['no_such_command'] },
      { cmd: 'audio_chunk_uploaded', args: { recordingId: 'r', sequence: '1' }, mentions: ['sequence'] },
    ];
    for (const { cmd, args, mentions } of cases) {
      const reply = await h.call(cmd, args);
      assert.equal(typeof reply.error, 'string', cmd);
      for (const mention of mentions) assert.ok(reply.error.includes(mention), `${reply.error} / ${mention}`);
    }
    const windows = await h.call('harness_windows');
    assert.equal(windows.ok.indicator.visible, false, 'a refused indicator_show leaves the window alone');
    // A null optional argument counts as absent.
    assert.equal((await h.call('harness_second_instance', { args: [], cwd: null })).ok, null);
    assert.equal(await h.close(), 0);
  });

  test('hostile lines get an error and the process goes on', async () => {
    const h = startHeadless();
    h.sendLine('this is not json');
    h.sendLine('[1, 2]');
    h.sendLine('{"id": 7}');
    h.sendLine('{"id": 8, "cmd": 42}');
    const reply = await h.call('get_initial_deep_link');
    assert.equal(reply.ok, null);
    const errors = h.lines.filter((line) => line.error);
    assert.equal(errors.length, 4);
    assert.deepEqual(errors.map((line) => line.id), [null, null, 7, 8]);
    assert.equal(await h.close(), 0);
  });

  test('start-up shows and focuses only main on the default screen', async () => {
    const h = startHeadless();
    const { ok: windows } = await h.call('harness_windows');
    assert.deepEqual(windows.main, {
      exists: true, visible: true, x: 0, y: 0, width: 1040, height: 720,
      alwaysOnTop: false, focused: true, minimized: false,
    });
    for (const label of ['popover', 'indicator', 'meetingprompt']) {
      assert.equal(windows[label].visible, false, label);
      assert.equal(windows[label].focused, false, label);
    }
    assert.equal(await h.close(), 0);
  });

  test('screens set the physical size of the windows', async () => {
    const h = startHeadless(['--screens', JSON.stringify([{ x: 0, y: 0, width: 2880, height: 1620, scale: 1.5 }])]);
    const { ok: windows } = await h.call('harness_windows');
    assert.equal(windows.indicator.width, 354);
    assert.equal(windows.indicator.height, 102);
    assert.equal(await h.close(), 0);
  });

  test('a second start with a link delivers it once; without arguments it shows main', async () => {
    const h = startHeadless();
    await h.call('harness_close', { label: 'main' });
    assert.equal((await h.call('harness_windows')).ok.main.visible, false, 'closing main hides it');

    await h.call('harness_second_instance', { args: ['KAVELO://auth?code=1'], cwd: '/' });
    await h.call('harness_second_instance', { args: ['kavelo://auth?code=1'], cwd: '/' });
    const links = h.events('deep-link://new-url');
    assert.deepEqual(links.map((line) => line.payload), [
      ['KAVELO://auth?code=1'], 'KAVELO://auth?code=1',
      ['kavelo://auth?code=1'], 'kavelo://auth?code=1',
    ]);
    assert.ok(links.every((line) => line.target === '*'));

    await h.call('harness_second_instance', { args: ['kavelo://auth?code=1'], cwd: '/' });
    assert.equal(h.events('deep-link://new-url').filter((l) => typeof l.payload === 'string').length, 2,
      'the same link again within two seconds acts no more');

    await h.call('harness_close', { label: 'main' });
    await h.call('harness_minimize', { label: 'main' });
    await h.call('harness_second_instance', { args: [], cwd: '/' });
    const main = (await h.call('harness_windows')).ok.main;
    assert.equal(main.visible, true);
    assert.equal(main.minimized, false);
    assert.equal(main.focused, true);
    assert.equal(await h.close(), 0);
  });

  test('the start link is answered; quit_app ends with code 0 without a reply', async () => {
    const h = startHeadless(['--start-link', 'kavelo://start']);
    assert.equal((await h.call('get_initial_deep_link')).ok, 'kavelo://start');
    h.sendLine(JSON.stringify({ id: 99, cmd: 'quit_app' }));
    assert.equal((await h.exited).code, 0);
    assert.equal(h.lines.find((line) => line.id === 99), undefined);
  });

  test('bad options fail clearly', async () => {
    for (const options of [['--screens', '[]'], ['--screens', 'nonsense'], ['--bogus', '1'], ['--audio', 'alsa']]) {
      const h = startHeadless(options);
      assert.equal((await h.exited).code, 2, options.join(' '));
    }
  });
});
