// Bringing a collection in from another program's export file, and sending one out as a Postman file.

import { toast } from 'svelte-sonner';
import { errorText } from '../bridge/bridge';
import { pickFile, pickSaveFile, readPickedFileApart, writePickedFile } from '../bridge/dialog';
import { createCollectionSerialized } from '../core/commands';
import { workspace } from '../workspace/workspace.svelte';
import type { NotCarried } from './common';
import { convertApart } from './convertApart';
import { fileStem, ImportError, type ImportFormat } from './convert';
import { exportPostman } from './postman';

export const FORMAT_LABELS: Record<ImportFormat, string> = {
  postman: 'Postman collection',
  insomnia: 'Insomnia export',
  har: 'HAR file',
};

/** What the notice after an import or export says. */
export interface TransferReport {
  kind: 'import' | 'export';
  /** The collection's name. */
  name: string;
  /** The file written. */
  path: string;
  /** For an import: the format read. */
  format?: ImportFormat;
  requests: number;
  environments: number;
  notCarried: NotCarried[];
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

class Transfer {
  /**
   * The notice shown after a transfer that left something behind. Replaced whole, never changed in place: its
   * lists of places can run to thousands, not to be made reactive one by one.
   */
  report = $state.raw<TransferReport | null>(null);
  busy = $state(false);

  /** Picks an export file, converts it and writes it as a new collection in the open folder. */
  async importFile(): Promise<void> {
    const dir = workspace.dir;
    if (dir === null) {
      toast.error('Open a folder first.');
      return;
    }
    if (this.busy) return;
    this.busy = true;
    try {
      const path = await pickFile('Import collection', [
        { name: 'Postman, Insomnia or HAR (JSON)', extensions: ['json', 'har'] },
      ]);
      if (path === undefined) return;
      const source = await readPickedFileApart(path);
      const { create, ...result } = await convertApart(source, baseName(path), dir);
      const written = await createCollectionSerialized(create);
      // The core reads collection files one after another in call order: the new collection is asked for first,
      // before the folder's list and before the watch notices the new file and lists the folder again.
      // Unsaved edits of the open collection are not thrown away to show the new one.
      await Promise.all([workspace.dirty ? undefined : workspace.openCollection(written), workspace.refresh()]);
      this.finish({ kind: 'import', path: written, ...result });
    } catch (e) {
      toast.error(e instanceof ImportError ? e.message : `Import failed: ${errorText(e)}`);
    } finally {
      this.busy = false;
    }
  }

  /** Writes the open collection as a Postman v2.1 file where the user says. */
  async exportCollection(): Promise<void> {
    const collection = workspace.collection;
    if (collection === null) {
      toast.error('Open a collection first.');
      return;
    }
    const snapshot = $state.snapshot(collection);
    const { text, notCarried } = exportPostman(snapshot);
    try {
      const path = await pickSaveFile('Export collection', `${fileStem(snapshot.name)}.postman_collection.json`, [
        { name: 'Postman collection (JSON)', extensions: ['json'] },
      ]);
      if (path === undefined) return;
      await writePickedFile(path, text);
      this.finish({
        kind: 'export',
        name: snapshot.name,
        path,
        requests: snapshot.requests?.length ?? 0,
        environments: snapshot.environments?.length ?? 0,
        notCarried,
      });
    } catch (e) {
      toast.error(`Export failed: ${errorText(e)}`);
    }
  }

  private finish(report: TransferReport): void {
    if (report.notCarried.length > 0) {
      this.report = report;
    } else {
      const verb = report.kind === 'import' ? 'Imported' : 'Exported';
      toast.success(`${verb} ${report.name} (${baseName(report.path)})`);
    }
  }
}

export const transfer = new Transfer();
