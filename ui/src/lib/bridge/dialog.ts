import { channelOf, service, type Channel } from './bridge';
import type { FileFilter } from './contract';

export type { FileFilter };

/** Asks for a workspace folder; a path only when the dialog yields exactly one path string. */
export async function pickWorkspaceFolder(): Promise<string | undefined> {
  const picked = await service('dialog.open', {
    directory: true,
    multiple: false,
    title: 'Open workspace folder',
  });
  return typeof picked === 'string' ? picked : undefined;
}

/** Asks for one file to read; a path only when the dialog yields one. */
export async function pickFile(title: string, filters: FileFilter[]): Promise<string | undefined> {
  const picked = await service('dialog.open', { directory: false, multiple: false, title, filters });
  return typeof picked === 'string' ? picked : undefined;
}

/** Asks where to write a file, proposing a name; nothing when cancelled. */
export async function pickSaveFile(title: string, name: string, filters: FileFilter[]): Promise<string | undefined> {
  const picked = await service('dialog.save', { title, name, filters });
  return typeof picked === 'string' ? picked : undefined;
}

/**
 * The text of a file that the user chose in a file dialog (the core reads no other file this way); a large one
 * as the channel that carries it, for a worker to read in parts: its text never crosses the page's main thread.
 */
export async function readPickedFileApart(path: string): Promise<{ text: string } | { channel: Channel }> {
  const reply = await service('dialog.read_file', { path, channel: true });
  const channel = channelOf(reply);
  return channel ? { channel } : { text: reply as string };
}

/** Replaces, whole, a file that the user chose in a save dialog. */
export async function writePickedFile(path: string, content: string): Promise<void> {
  await service('dialog.write_file', { path, content });
}
