import { handoffOf, service, type Handoff } from './bridge';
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
 * The text of a file that the user chose in a file dialog (the core reads no other file this way); a large one is
 * left on the native side, and this gives the handoff record to read it from (in a worker).
 */
export async function readPickedFileApart(path: string): Promise<string | Handoff> {
  const reply = await service('dialog.read_file', { path, handoff: true });
  if (typeof reply === 'string') return reply;
  const handoff = handoffOf(reply);
  if (handoff === null) throw new Error(`cannot read ${path}: the core's answer was not understood`);
  return handoff;
}

/** Replaces, whole, a file that the user chose in a save dialog. */
export async function writePickedFile(path: string, content: string): Promise<void> {
  await service('dialog.write_file', { path, content });
}
