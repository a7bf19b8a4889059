// A short 440 Hz tone to check the chosen speaker. Any failure ends it quietly.

const toneMs = 800;
const attackMs = 20;
const releaseMs = 30;
const peakGain = 0.25;
const hardLimitMs = 1000;

type SinkSelectable = AudioContext & { setSinkId?: (id: string) => Promise<void> };

export async function playTestTone(outputDeviceId?: string): Promise<void> {
  let context: SinkSelectable | null = null;
  try {
    const AudioContextClass = window.AudioContext;
    if (!AudioContextClass) return;
    context = new AudioContextClass() as SinkSelectable;
    if (outputDeviceId && typeof context.setSinkId === 'function') {
      await context.setSinkId(outputDeviceId).catch(() => {});
    }
    if (context.state === 'suspended') await context.resume();

    const start = context.currentTime;
    const seconds = (ms: number) => ms / 1000;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.value = 440;
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(peakGain, start + seconds(attackMs));
    gain.gain.setValueAtTime(peakGain, start + seconds(toneMs - releaseMs));
    gain.gain.linearRampToValueAtTime(0, start + seconds(toneMs));
    oscillator.connect(gain).connect(context.destination);

    await new Promise<void>((resolve) => {
      const limit = setTimeout(resolve, hardLimitMs);
      oscillator.onended = () => {
        clearTimeout(limit);
        resolve();
      };
      oscillator.start(start);
      oscillator.stop(start + seconds(toneMs));
    });
  } catch {
    // The test tone is a convenience; a failure is not worth a message.
  } finally {
    await context?.close().catch(() => {});
  }
}
