import { lazyHandle, service } from './bridge';
import type { JsonValue } from './contract';

/** A key-value file kept by the window shell; every change is saved by the shell without an explicit call. */
export class SettingsFile {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<SettingsFile> {
    await service('store.load', { path, options: { autoSave: true } });
    return new SettingsFile(path);
  }

  /** The stored value; T is what the caller keeps under the key (the file is the user's, so check what matters). */
  async get<T>(key: string): Promise<T | null> {
    return (await service('store.get', { path: this.path, key })) as T | null;
  }

  async set(key: string, value: JsonValue): Promise<void> {
    await service('store.set', { path: this.path, key, value });
  }

  async delete(key: string): Promise<boolean> {
    return Boolean(await service('store.delete', { path: this.path, key }));
  }

  async has(key: string): Promise<boolean> {
    return Boolean(await service('store.has', { path: this.path, key }));
  }

  keys(): Promise<string[]> {
    return service('store.keys', { path: this.path });
  }

  async save(): Promise<void> {
    await service('store.save', { path: this.path });
  }
}

export const SETTINGS_FILE = 'settings.json';

let failureListener: ((e: unknown) => void) | undefined;

/** Called with the error each time "settings.json" cannot be opened (the callers then work on defaults). */
export function onSettingsFileFailure(listener: (e: unknown) => void): void {
  failureListener = listener;
}

/** Opens "settings.json" once per caller and keeps the handle; a failed open is retried on the next use. */
export function lazySettingsFile(): () => Promise<SettingsFile> {
  return lazyHandle(() =>
    SettingsFile.load(SETTINGS_FILE).catch((e: unknown) => {
      failureListener?.(e);
      throw e;
    }),
  );
}
