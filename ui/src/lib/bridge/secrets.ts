import { service } from './bridge';

/** Where an environment's secrets live in the secret store: the workspace folder, the collection file, the environment. */
export interface SecretPlace {
  workspace: string;
  collection: string;
  environment: string;
}

/** The values the store holds for the names; a name without one is left out. */
export function lookupSecrets(place: SecretPlace, names: string[]): Promise<Record<string, string>> {
  return service('secrets.lookup', { ...place, names });
}

export async function storeSecret(place: SecretPlace, name: string, value: string): Promise<void> {
  await service('secrets.store', { ...place, name, value });
}

export async function removeSecret(place: SecretPlace, name: string): Promise<boolean> {
  return Boolean(await service('secrets.remove', { ...place, name }));
}
