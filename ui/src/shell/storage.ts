// Guarded access to the web view's local storage. Storage can be unavailable or
// full; an unreadable value counts as absent and a failed write is ignored, so no
// caller ever has to handle a storage exception itself.

function store(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readStorage(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a value; answers whether the write succeeded. */
export function writeStorage(key: string, value: string): boolean {
  try {
    const target = store();
    if (!target) return false;
    target.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStorage(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // A failed removal leaves the value; nothing else to do.
  }
}

export function storageKeys(): string[] {
  try {
    const target = store();
    if (!target) return [];
    const keys: string[] = [];
    for (let index = 0; index < target.length; index += 1) {
      const key = target.key(index);
      if (key !== null) keys.push(key);
    }
    return keys;
  } catch {
    return [];
  }
}

/** A switch is on unless it holds exactly "false". */
export function readSwitch(key: string): boolean {
  return readStorage(key) !== 'false';
}

export function readJson(key: string): unknown {
  const text = readStorage(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}
