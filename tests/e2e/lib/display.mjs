// A private X display for one test file: Xvfb plus, on request, the openbox window manager.
import { spawn } from 'node:child_process';
import { once } from 'node:events';

export async function startDisplay({ windowManager = true, screen = '1920x1080x24' } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  for await (const chunk of xvfb.stdio[3]) {
    text += chunk.toString();
    if (text.includes('\n')) break;
  }
  const display = `:${text.trim()}`;
  const children = [xvfb];
  if (windowManager) {
    const openbox = spawn('openbox', ['--sm-disable'], {
      env: { ...process.env, DISPLAY: display },
      stdio: 'ignore',
    });
    children.push(openbox);
    // openbox is ready once it has claimed the window manager selection.
    for (let i = 0; i < 100; i += 1) {
      const probe = spawn('wmctrl', ['-m'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
      const [code] = await once(probe, 'exit');
      if (code === 0) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  return {
    display,
    async stop() {
      for (const child of children.reverse()) {
        if (child.exitCode === null) {
          child.kill('SIGTERM');
          await once(child, 'exit').catch(() => {});
        }
      }
    },
  };
}
