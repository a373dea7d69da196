import { service } from './bridge';

export async function openUrl(url: string): Promise<void> {
  await service('opener.open_url', { url });
}
