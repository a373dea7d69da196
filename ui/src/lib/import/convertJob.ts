// An export file converted off the window's main thread: reading ten thousand entries, and serializing the
// collection they make, would keep the page from drawing for seconds. Without workers (tests) it runs in place.
import { readChannel, serializeArgs, type Channel, type SerializedArgs } from '../bridge/bridge';
import type { NotCarried } from './common';
import { convertImport, fileStem, ImportError, type ImportFormat } from './convert';
import { shownPlaces } from './notice';

export interface ConvertJob {
  id: number;
  /** The file's text, or the channel the core reads it into: then it is read here, never on the main thread. */
  source: { text: string } | { channel: Channel };
  fileName: string;
  /** The folder the collection is written to. */
  dir: string;
}

/** What the page needs of a converted file: the figures for the notice, and the call that writes it. */
export interface Converted {
  format: ImportFormat;
  name: string;
  requests: number;
  environments: number;
  notCarried: NotCarried[];
  create: SerializedArgs<'create_collection'>;
}

export type ConvertAnswer = { id: number; converted: Converted } | { id: number; error: string; importError: boolean };

export async function answerConvert(job: ConvertJob): Promise<ConvertAnswer> {
  try {
    const text = 'text' in job.source ? job.source.text : await readChannel(job.source.channel);
    const { format, collection, notCarried } = convertImport(text, job.fileName);
    return {
      id: job.id,
      converted: {
        format,
        name: collection.name,
        requests: collection.requests?.length ?? 0,
        environments: collection.environments?.length ?? 0,
        notCarried: shownPlaces(notCarried),
        create: serializeArgs('create_collection', { dir: job.dir, stem: fileStem(collection.name), collection }),
      },
    };
  } catch (e) {
    return { id: job.id, error: e instanceof Error ? e.message : String(e), importError: e instanceof ImportError };
  }
}
