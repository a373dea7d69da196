// Routes the interface's bridge to the real core through corvane-cli, so store logic can be tested against
// real collection files without a window. Platform services (settings file, dialogs) fail like an unreachable
// service would, unless a test hands in its own stand-in for the window shell (see shellServices.ts).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export function findCli(): string | undefined {
  const candidates = [
    process.env.CORVANE_CLI,
    fileURLToPath(new URL('../../../build/bin/corvane-cli', import.meta.url)),
  ];
  return candidates.find((p): p is string => !!p && existsSync(p));
}

/** One call; a failure throws with the error's text, or with {"kind","message"} as the window shell sends it. */
export function cliCall(cli: string, cmd: string, args: unknown, jsonErrors = false): string {
  const options = jsonErrors ? ['--json-errors'] : [];
  const r = spawnSync(cli, ['call', ...options, cmd, '-'], { input: JSON.stringify(args), encoding: 'utf8' });
  if (r.status !== 0) throw new Error((r.stderr || `${cmd} failed`).trim());
  return r.stdout.trim();
}

export type ServiceCall = (name: string, args: Record<string, unknown>) => Promise<unknown>;

export function installCliBridge(cli: string, services?: ServiceCall): string[] {
  const calls: string[] = [];
  const ipc = {
    postMessage(message: string): Promise<string> {
      const { cmd, args } = JSON.parse(message) as { cmd: string; args: unknown };
      calls.push(cmd);
      if (cmd.includes('.')) {
        if (services) return services(cmd, args as Record<string, unknown>).then((r) => JSON.stringify(r ?? null));
        return Promise.reject(new Error(`${cmd} is not available without a window`));
      }
      try {
        return Promise.resolve(cliCall(cli, cmd, args, true));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
  Object.defineProperty(globalThis, 'window', {
    value: { webkit: { messageHandlers: { ipc } } },
    configurable: true,
    writable: true,
  });
  return calls;
}
