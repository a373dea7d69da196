/** One answer of a question: `value` is what `ask` resolves with. */
export interface Choice<T extends string = string> {
  value: T;
  label: string;
  /** Shown as the main answer; the last choice has the focus. */
  primary?: boolean;
}

export interface Question<T extends string = string> {
  /** The dialog's `data-dialog` name. */
  name: string;
  title: string;
  message: string;
  choices: Choice<T>[];
}

interface Pending {
  question: Question;
  answer: (value: string | null) => void;
}

// The question on screen, one at a time; a second one waits for the first to be answered.
class Questions {
  current = $state<Pending | null>(null);
  private queue: Pending[] = [];

  /** Shows the question; resolves with the chosen value, or null when it is dismissed (Escape). */
  ask<T extends string>(question: Question<T>): Promise<T | null> {
    return new Promise((resolve) => {
      const pending: Pending = { question, answer: (v) => resolve(v as T | null) };
      if (this.current === null) this.current = pending;
      else this.queue.push(pending);
    });
  }

  answer(value: string | null): void {
    const pending = this.current;
    if (!pending) return;
    this.current = this.queue.shift() ?? null;
    pending.answer(value);
  }
}

export const questions = new Questions();
