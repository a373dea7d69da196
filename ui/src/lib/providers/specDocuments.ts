// The documents of the descriptions shown, kept as text where their replies were read (the worker, in the
// window), so that a description of tens of megabytes never has to cross to the main thread. A reply whose
// document the core put in a channel for the cache brings none: the spec copy then has it read from the cache
// (hold), and asks for its subset here; the document is parsed on the first such request.
import { specSubset } from './specSubset';
import type { JsonValue, ResolvedEndpoint } from '../core/types';

/** What the subset reads of a ticked endpoint. */
export type TickedEndpoint = Pick<ResolvedEndpoint, 'path' | 'request'>;

export class SpecDocuments {
  // Documents of replies read but not yet applied, by read (null: the reply brought none); a reply the store
  // drops is forgotten.
  private read = new Map<number, string | null>();
  private held = new Map<string, { text: string; value?: unknown }>();

  /** A reply's document, until `adopt` or `drop` says what became of it. */
  readDone(readId: number, text: string | null): void {
    this.read.set(readId, text);
  }

  /** The provider now shows the description of that read. */
  adopt(readId: number, key: string): void {
    const text = this.read.get(readId);
    this.read.delete(readId);
    // A reply without a text of its own leaves no older document standing for the new description.
    if (text === null) this.held.delete(key);
    else if (text !== undefined) this.held.set(key, { text });
  }

  drop(readId: number): void {
    this.read.delete(readId);
  }

  hold(key: string, text: string): void {
    this.held.set(key, { text });
  }

  has(key: string): boolean {
    return this.held.has(key);
  }

  forget(key: string): void {
    this.held.delete(key);
  }

  text(key: string): string | null {
    return this.held.get(key)?.text ?? null;
  }

  /** The part of the provider's document that the ticked endpoints need; null without one. */
  subset(key: string, ticked: readonly TickedEndpoint[]): JsonValue | null {
    const doc = this.held.get(key);
    if (!doc) return null;
    if (!('value' in doc)) doc.value = JSON.parse(doc.text);
    return (specSubset(doc.value, ticked) as JsonValue | undefined) ?? null;
  }
}
