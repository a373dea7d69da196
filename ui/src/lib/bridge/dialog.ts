import { service } from './bridge';

/** Asks for a workspace folder; a path only when the dialog yields exactly one path string. */
export async function pickWorkspaceFolder(): Promise<string | undefined> {
  const picked = await service<unknown>('dialog', 'open', {
    directory: true,
    multiple: false,
    title: 'Open workspace folder',
  });
  return typeof picked === 'string' ? picked : undefined;
}
