import type { About } from '../bridge/contract';
import { aboutProgram } from '../bridge/app';
import { errorText } from '../bridge/bridge';

/** The About dialog: what the program is and the libraries it runs with. */
class AboutDialog {
  open = $state(false);
  info = $state<About | null>(null);
  error = $state<string | null>(null);

  async show(): Promise<void> {
    this.open = true;
    if (this.info !== null) return;
    try {
      this.info = await aboutProgram();
      this.error = null;
    } catch (e) {
      this.error = errorText(e);
    }
  }
}

export const about = new AboutDialog();
