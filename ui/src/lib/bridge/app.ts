import type { About } from './contract';
import { service } from './bridge';

/** Sent when `corvane PATH` asked this window to open a folder; takeFolder gives the folder. */
export const OPEN_FOLDER_EVENT = 'app://open-folder';

/** The program's name and version and the libraries it runs with, as `corvane --version` prints them. */
export function aboutProgram(): Promise<About> {
  return service('app.about', {});
}

/** The folder a start of the program asked this window to open, once; null when none waits. */
export function takeFolder(): Promise<string | null> {
  return service('app.take_folder', {});
}
