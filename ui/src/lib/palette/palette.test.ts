import { beforeEach, describe, expect, it } from 'vitest';
import type { HistoryRun } from '../history/history';
import { STAY_OPEN, type PaletteCommand } from './entries';
import { palette } from './palette.svelte';

const run = (id: number, method: string): HistoryRun => ({
  id,
  ts: 1_000 * id,
  name: 'x',
  method,
  url: `http://h/${id}`,
  status: 200,
  duration_ms: 1,
  body_snippet: '',
});

interface Select {
  query: string;
  values: unknown[];
}

/** A database service whose selects are answered by `select`. */
function installDatabase(select: (statement: Select) => Promise<string>) {
  const postMessage = (message: string): Promise<string> => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: Select };
    return cmd === 'sql.select' ? select(args) : Promise.resolve('null');
  };
  Object.defineProperty(globalThis, 'window', {
    value: { webkit: { messageHandlers: { ipc: { postMessage } } } },
    configurable: true,
    writable: true,
  });
}

/** Answers selects in turn with rows, or fails them with a message. */
const answers = (queue: (HistoryRun[] | string)[]) => () => {
  const next = queue.shift() ?? [];
  return typeof next === 'string' ? Promise.reject(new Error(next)) : Promise.resolve(JSON.stringify(next));
};

const settle = () => new Promise((r) => setTimeout(r, 5));

const command = (run: PaletteCommand['run']): PaletteCommand => ({
  id: 't',
  label: 't',
  group: 'Workspace',
  icon: 'new',
  run,
});

describe('palette store', () => {
  beforeEach(() => {
    palette.close();
    palette.error = null;
  });

  it('starts every opening on the root page with an empty search; the toggle keys close it again', () => {
    palette.show();
    palette.showPage('theme');
    palette.search = 'nord';
    palette.toggle();
    expect(palette.open).toBe(false);
    palette.toggle();
    expect([palette.open, palette.page, palette.search]).toEqual([true, 'root', '']);
  });

  it.each([
    ['a plain action', () => undefined, false, null],
    ['an action that finishes later', () => Promise.resolve(), false, null],
    ['a page switch', () => STAY_OPEN, true, null],
    [
      'a failing action',
      () => Promise.reject(new Error('cannot read /nope: No such file')),
      true,
      'cannot read /nope: No such file',
    ],
    [
      'an action that throws',
      () => {
        throw new Error('boom');
      },
      true,
      'boom',
    ],
  ] as [string, PaletteCommand['run'], boolean, string | null][])(
    'after %s the palette is open: %s',
    async (_n, act, open, error) => {
      palette.show();
      palette.error = 'an earlier failure';
      await palette.run(command(act));
      expect(palette.open).toBe(open);
      expect(palette.error).toBe(error);
    },
  );

  it('loads the runs at each showing of the history page; a failed select lists none and says why', async () => {
    installDatabase(answers([[run(2, 'POST'), run(1, 'GET')], 'database is locked']));
    palette.show();
    palette.search = 'post';
    expect(palette.showHistory()).toBe(STAY_OPEN);
    expect([palette.page, palette.search]).toEqual(['history', '']);
    await settle();
    expect(palette.runs.map((r) => r.method)).toEqual(['POST', 'GET']);
    expect(palette.error).toBeNull();
    palette.showHistory();
    await settle();
    expect([palette.runs, palette.error, palette.emptyText]).toEqual([[], 'database is locked', null]);
  });

  it.each([
    ['the root page', 'root', [[]], '', 'No matching commands.'],
    ['a history still loading', 'history', [], '', null],
    ['an empty history', 'history', [[]], '', 'No runs yet.'],
    ['a search finding nothing', 'history', [[]], 'zz', 'No matching runs.'],
    ['a history that cannot be read', 'history', ['disk I/O error'], '', null],
  ] as [string, 'root' | 'history', (HistoryRun[] | string)[], string, string | null][])(
    'the empty list of %s says %j',
    async (_n, page, selects, search, text) => {
      installDatabase(selects.length === 0 ? () => new Promise<string>(() => {}) : answers(selects));
      palette.show();
      if (page === 'history') palette.showHistory();
      await settle();
      palette.search = search;
      expect(palette.emptyText).toBe(text);
    },
  );

  it('keeps the newest load when an older one answers last', async () => {
    let answerFirst: (rows: string) => void = () => {};
    const first = new Promise<string>((r) => (answerFirst = r));
    const later = answers([[run(3, 'PUT')]]);
    let calls = 0;
    installDatabase(() => (++calls === 1 ? first : later()));
    palette.showHistory();
    await settle();
    palette.showHistory();
    await settle();
    answerFirst(JSON.stringify([run(1, 'GET')]));
    await settle();
    expect(palette.runs.map((r) => r.method)).toEqual(['PUT']);
  });

  it('searches the whole history from three characters, shows only the newest answer, and lists none when it fails', async () => {
    const pending = new Map<string, { answer: (rows: string) => void; fail: (e: Error) => void }>();
    const statements: Select[] = [];
    installDatabase((statement) => {
      statements.push(statement);
      if (statement.query.includes('MATCH')) {
        return new Promise((answer, fail) => pending.set(String(statement.values[0]), { answer, fail }));
      }
      return Promise.resolve(JSON.stringify([run(2, 'POST'), run(1, 'GET')]));
    });
    palette.show();
    palette.showHistory();
    await settle();
    const recent = palette.runs;

    palette.search = 'us';
    expect([palette.showsFound, palette.shownRuns]).toEqual([false, recent]);
    palette.search = 'use';
    palette.search = 'user';
    await settle();
    expect(statements.filter((s) => s.query.includes('MATCH')).map((s) => s.values)).toEqual([
      ['"use"*', 50],
      ['"user"*', 50],
    ]);
    // Until the answer comes, the recent runs are filtered as before.
    expect([palette.showsFound, palette.shownRuns]).toEqual([false, recent]);
    pending.get('"user"*')!.answer(JSON.stringify([run(7, 'DELETE')]));
    await settle();
    pending.get('"use"*')!.answer(JSON.stringify([run(8, 'PUT')]));
    await settle();
    expect([palette.showsFound, palette.shownRuns.map((r) => r.id)]).toEqual([true, [7]]);

    // Back under three characters, or only signs: the recent runs again, without a search.
    palette.search = 'us';
    expect(palette.shownRuns).toEqual(recent);
    const searched = statements.length;
    palette.search = '- *';
    expect([palette.shownRuns, statements.length]).toEqual([recent, searched]);

    palette.search = 'broken';
    await settle();
    pending.get('"broken"*')!.fail(new Error('database disk image is malformed'));
    await settle();
    expect([palette.showsFound, palette.shownRuns, palette.error]).toEqual([
      true,
      [],
      'database disk image is malformed',
    ]);

    // Leaving the page forgets the search; the root page searches nothing.
    palette.showPage('root');
    palette.search = 'users';
    await settle();
    expect([palette.showsFound, statements.length]).toEqual([false, searched + 1]);
  });
});
