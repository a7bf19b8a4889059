import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from './testing/bridgeTestDouble';
import { useAudioNiveaus } from './useAudioNiveaus';

let double: BridgeDouble;
beforeEach(() => {
  vi.useFakeTimers();
  double = installBridgeDouble(window, { label: 'main' });
});
afterEach(() => vi.useRealTimers());

describe('useAudioNiveaus', () => {
  it('shows levels as they arrive and falls back to silence 1000 ms after the last one', async () => {
    const { result } = renderHook(() => useAudioNiveaus());
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => double.emitNative('audio://level', { mic: 0.4, system: 0.2 }));
    expect(result.current).toEqual({ niveaus: { mic: 0.4, system: 0.2 }, meet: true, opnameLoopt: false });

    await act(() => vi.advanceTimersByTimeAsync(900));
    act(() => double.emitNative('audio://level', { mic: 0.1, system: 0 }));
    await act(() => vi.advanceTimersByTimeAsync(900));
    expect(result.current.meet).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(result.current).toEqual({ niveaus: { mic: 0, system: 0 }, meet: false, opnameLoopt: false });
  });

  it('follows the recording flag and stops the monitor when unmounted', async () => {
    const { result, unmount } = renderHook(() => useAudioNiveaus(true));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => double.emitNative('audio://state', { state: 'paused' }));
    expect(result.current.opnameLoopt).toBe(true);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(double.commandNames().at(-1)).toBe('audio_monitor_stop');
  });

  it('rests and measures nothing while disabled', async () => {
    const { result } = renderHook(() => useAudioNiveaus(false));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => double.emitNative('audio://level', { mic: 1, system: 1 }));
    expect(result.current).toEqual({ niveaus: { mic: 0, system: 0 }, meet: false, opnameLoopt: false });
    expect(double.commandNames()).toEqual([]);
  });
});
