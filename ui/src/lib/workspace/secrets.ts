/** Why a send stops before it starts: secrets of the environment that the secret store holds no value for. */
export function missingSecretsText(environment: string, missing: readonly string[]): string {
  const names = missing.map((n) => `'${n}'`);
  const list = names.length === 1 ? names[0] : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  const verb = names.length === 1 ? 'has' : 'have';
  return (
    `The ${names.length === 1 ? 'secret' : 'secrets'} ${list} of environment '${environment}' ${verb} no value in ` +
    `the secret store: set ${names.length === 1 ? 'it' : 'them'} under Secrets of the environment.`
  );
}

const CREDENTIAL_HEADERS = new Set(['authorization', 'cookie', 'proxy-authorization']);

/**
 * The values of a request's credential headers (Authorization, Cookie, Proxy-Authorization) with its placeholders
 * filled, whole and without their scheme word, so that a server echoing one back cannot carry it into a record.
 */
export function credentialValues(headers: Record<string, string>, vars: Record<string, string>): string[] {
  const out: string[] = [];
  for (const [name, raw] of Object.entries(headers)) {
    if (!CREDENTIAL_HEADERS.has(name.toLowerCase())) continue;
    const value = raw.replace(/\{\{(.*?)\}\}/g, (whole, key: string) => vars[key] ?? whole).trim();
    if (value === '') continue;
    out.push(value);
    const space = value.indexOf(' ');
    if (space > 0 && value.slice(space + 1).trim() !== '') out.push(value.slice(space + 1).trim());
  }
  return out;
}
