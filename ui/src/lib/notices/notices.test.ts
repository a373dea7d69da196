import { describe, expect, it } from 'vitest';
import { databaseRecoveredText, reloadedText, settingsUnreadableText } from './notices';

describe('notices', () => {
  it('say where an unreadable database went', () => {
    const text = databaseRecoveredText({
      db: 'sqlite:corvane.db',
      path: '/home/u/.config/app/corvane.db',
      movedTo: '/home/u/.config/app/corvane.db.corrupt-20261216-175912',
      reason: 'cannot open sqlite:corvane.db: file is not a database',
    });
    expect(text).toContain('/home/u/.config/app/corvane.db.corrupt-20261216-175912');
    expect(text).toContain('file is not a database');
  });

  it('keep the settings error as it came', () => {
    expect(settingsUnreadableText('cannot load settings.json: expected a JSON object, found array')).toBe(
      'cannot load settings.json: expected a JSON object, found array. Defaults are used for now; the file was left as it is.',
    );
  });

  it.each([
    [null, undefined],
    ['crash', 'The page stopped unexpectedly and was reloaded. Unsaved edits were lost.'],
    ['memory', 'The page ran out of memory and was reloaded. Unsaved edits were lost.'],
    ['anything', 'The page stopped unexpectedly and was reloaded. Unsaved edits were lost.'],
  ])('for a page reloaded with %s', (reason, want) => {
    expect(reloadedText(reason)).toBe(want);
  });
});
