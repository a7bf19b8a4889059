// The bridge round trip page -> core -> page (median and p99 over 1,000 calls), against an
// in-page MessageChannel round trip measured in the same run, and the time from process start
// to the first paint of "main". Run: node bench/shell/bridge_bench.mjs (after a build).
import { launchProgram } from '../../tests/e2e/lib/app.mjs';
import { startDisplay } from '../../tests/e2e/lib/display.mjs';

const calls = Number(process.env.CALLS ?? 1000);
const launches = Number(process.env.LAUNCHES ?? 5);

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p99: at(0.99) };
}

const display = await startDisplay();
try {
  const app = await launchProgram({ display: display.display });
  const main = await app.page('main');
  const { bridge, local, bridgeMean, localMean } = await main.evaluate(async (count) => {
    const bridgeSamples = [];
    const localSamples = [];
    for (let i = 0; i < 50; i += 1) await window.__KAVELO__.invoke('get_initial_deep_link');
    for (let i = 0; i < count; i += 1) {
      const start = performance.now();
      await window.__KAVELO__.invoke('get_initial_deep_link');
      bridgeSamples.push(performance.now() - start);
    }
    const channel = new MessageChannel();
    channel.port2.onmessage = (event) => channel.port2.postMessage(event.data);
    for (let i = 0; i < count; i += 1) {
      const start = performance.now();
      await new Promise((resolve) => {
        channel.port1.onmessage = resolve;
        channel.port1.postMessage(i);
      });
      localSamples.push(performance.now() - start);
    }
    // performance.now() is coarsened to 0.1 ms in pages, so means come from whole runs.
    let start = performance.now();
    for (let i = 0; i < count; i += 1) await window.__KAVELO__.invoke('get_initial_deep_link');
    const bridgeMean = (performance.now() - start) / count;
    start = performance.now();
    for (let i = 0; i < count; i += 1) {
      await new Promise((resolve) => {
        channel.port1.onmessage = resolve;
        channel.port1.postMessage(i);
      });
    }
    const localMean = (performance.now() - start) / count;
    return { bridge: bridgeSamples, local: localSamples, bridgeMean, localMean };
  }, calls);
  await app.stop();

  const b = summary(bridge);
  const l = summary(local);
  console.log(`bridge round trip over ${calls} calls: median ${b.median.toFixed(3)} ms, p99 ${b.p99.toFixed(3)} ms`);
  console.log(`in-page MessageChannel round trip (baseline): median ${l.median.toFixed(3)} ms, p99 ${l.p99.toFixed(3)} ms`);
  console.log(`mean per call: bridge ${bridgeMean.toFixed(3)} ms, baseline ${localMean.toFixed(3)} ms, ratio ${(bridgeMean / localMean).toFixed(1)}x (timer resolution in pages: 0.1 ms)`);

  const paints = [];
  for (let i = 0; i < launches; i += 1) {
    const run = await launchProgram({ display: display.display });
    const page = await run.page('main');
    const firstPaint = await page.evaluate(async () => {
      for (;;) {
        const entry = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
        if (entry) return performance.timeOrigin + entry.startTime;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    });
    paints.push(firstPaint - run.startedAt);
    await run.stop();
  }
  const p = summary(paints);
  console.log(`process start to first paint of main over ${launches} starts: median ${p.median.toFixed(0)} ms, max ${Math.max(...paints).toFixed(0)} ms`);
} finally {
  await display.stop();
}
