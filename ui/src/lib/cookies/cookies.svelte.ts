import { errorText } from '../bridge/bridge';
import { lazyDatabase } from '../bridge/sql';
import { byDomain, readJar, withoutCookies, type JarCookie } from './jar';

const LOAD = 'SELECT jar FROM cookie_jar WHERE workspace = $1';
const STORE = [
  'INSERT INTO cookie_jar (workspace, jar, updated_at) VALUES ($1, $2, $3)',
  'ON CONFLICT (workspace) DO UPDATE SET jar = excluded.jar, updated_at = excluded.updated_at',
].join('\n');

const db = lazyDatabase();

/**
 * The cookie jar of each workspace folder ('' when none is open): it goes with every send and comes back updated,
 * and is kept in the local database so that a session outlives the program.
 */
class Cookies {
  open = $state(false);
  /** The workspace the view shows. */
  workspace = $state('');
  /** The shown workspace's jar text. */
  jar = $state('');
  error = $state<string | null>(null);
  private jars = new Map<string, string>();

  cookies = $derived(readJar(this.jar));
  domains = $derived(byDomain(this.cookies));

  async jarFor(workspace: string): Promise<string> {
    const known = this.jars.get(workspace);
    if (known !== undefined) return known;
    const rows = await (await db()).select<{ jar: string }>(LOAD, [workspace]);
    const jar = rows[0]?.jar ?? '';
    this.jars.set(workspace, jar);
    return jar;
  }

  /** Keeps the jar a send gave back; unchanged jars are not written again. */
  async store(workspace: string, jar: string): Promise<void> {
    if (this.jars.get(workspace) === jar) return;
    this.jars.set(workspace, jar);
    if (workspace === this.workspace) this.jar = jar;
    await (await db()).execute(STORE, [workspace, jar, Date.now()]);
  }

  async show(workspace: string): Promise<void> {
    this.workspace = workspace;
    this.error = null;
    this.open = true;
    try {
      this.jar = await this.jarFor(workspace);
    } catch (e) {
      this.jar = '';
      this.error = errorText(e);
    }
  }

  remove(drop: readonly JarCookie[]): Promise<void> {
    return this.save(withoutCookies(this.jar, drop));
  }

  clear(): Promise<void> {
    return this.save(withoutCookies(this.jar, this.cookies));
  }

  private async save(jar: string): Promise<void> {
    try {
      await this.store(this.workspace, jar);
      this.error = null;
    } catch (e) {
      this.error = errorText(e);
    }
  }
}

export const cookies = new Cookies();
