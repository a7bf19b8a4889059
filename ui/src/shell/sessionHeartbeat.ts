// Keeps the session fresh in the main window: reading it makes the backend
// client refresh an expiring token. Reads now, on a timer, when the network
// returns and when the window becomes visible; only one read is in flight, and
// a read that hangs stops blocking the next one after a deadline.

export interface HeartbeatOptions {
  hartslagMs?: number;
  vluchtDeadlineMs?: number;
  lees: () => Promise<unknown>;
}

export function startSessionHeartbeat({ hartslagMs = 10 * 60_000, vluchtDeadlineMs = 30_000, lees }: HeartbeatOptions): () => void {
  let inFlight = false;
  let generation = 0;
  let deadline: ReturnType<typeof setTimeout> | undefined;

  const read = () => {
    if (inFlight) return;
    inFlight = true;
    generation += 1;
    const mine = generation;
    const settle = () => {
      if (mine !== generation) return;
      inFlight = false;
      clearTimeout(deadline);
    };
    deadline = setTimeout(settle, vluchtDeadlineMs);
    let pending: Promise<unknown>;
    try {
      pending = Promise.resolve(lees());
    } catch {
      pending = Promise.resolve();
    }
    pending.then(settle, settle);
  };

  const onVisible = () => {
    if (document.visibilityState === 'visible') read();
  };

  const timer = setInterval(read, hartslagMs);
  window.addEventListener('online', read);
  document.addEventListener('visibilitychange', onVisible);
  read();

  return () => {
    clearInterval(timer);
    clearTimeout(deadline);
    window.removeEventListener('online', read);
    document.removeEventListener('visibilitychange', onVisible);
  };
}
