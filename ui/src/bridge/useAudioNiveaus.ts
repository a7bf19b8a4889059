import { useEffect, useState } from 'react';
import { isDesktopShell } from './nativeBridge';
import { runLevelMonitor, type Levels } from './levelMonitor';

export interface AudioNiveaus {
  niveaus: Levels;
  /** Levels arrived within the last second. */
  meet: boolean;
  /** A recording (or audio test) holds the engine, so the monitor is stopped. */
  opnameLoopt: boolean;
}

const silence: Levels = { mic: 0, system: 0 };
export const levelTimeoutMs = 1000;

export function useAudioNiveaus(enabled = true): AudioNiveaus {
  const [niveaus, setNiveaus] = useState<Levels>(silence);
  const [meet, setMeet] = useState(false);
  const [opnameLoopt, setOpnameLoopt] = useState(false);

  useEffect(() => {
    if (!enabled || !isDesktopShell()) return undefined;
    let silenceTimer: ReturnType<typeof setTimeout> | undefined;
    const stop = runLevelMonitor(
      (levels) => {
        setNiveaus(levels);
        setMeet(true);
        clearTimeout(silenceTimer);
        silenceTimer = setTimeout(() => {
          setNiveaus(silence);
          setMeet(false);
        }, levelTimeoutMs);
      },
      (recording) => setOpnameLoopt(recording),
    );
    return () => {
      clearTimeout(silenceTimer);
      stop();
      setNiveaus(silence);
      setMeet(false);
      setOpnameLoopt(false);
    };
  }, [enabled]);

  if (!enabled) return { niveaus: silence, meet: false, opnameLoopt: false };
  return { niveaus, meet, opnameLoopt };
}
