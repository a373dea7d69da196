// Web storage that never interrupts the user: unavailable or full storage reads as empty and drops writes.

export function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // the in-memory value stays authoritative
  }
}
