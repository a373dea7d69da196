import type { AuthProvider, AuthProviderKind, OAuthGrant } from '../core/types';
import type { OAuthTokenState } from '../core/commands';

/** The kinds a provider may have, in the order the core lists them. */
export const AUTH_KINDS: readonly AuthProviderKind[] = [
  'basic',
  'bearer',
  'apiKey',
  'digest',
  'oauth2',
  'awsSigV4',
  'script',
  'integration',
];

/** A text field of a provider, as the editor shows it. */
export type AuthTextKey = Exclude<keyof AuthProvider, 'name' | 'kind' | 'in' | 'grant'>;

export interface AuthFieldSpec {
  key: AuthTextKey;
  label: string;
  secret?: boolean;
}

const TEXT_FIELDS: Record<AuthProviderKind, AuthFieldSpec[]> = {
  basic: [
    { key: 'username', label: 'Username' },
    { key: 'password', label: 'Password', secret: true },
  ],
  bearer: [{ key: 'token', label: 'Token', secret: true }],
  apiKey: [
    { key: 'key', label: 'Key name' },
    { key: 'value', label: 'Value', secret: true },
  ],
  digest: [
    { key: 'username', label: 'Username' },
    { key: 'password', label: 'Password', secret: true },
  ],
  oauth2: [
    { key: 'tokenUrl', label: 'Token URL' },
    { key: 'authUrl', label: 'Authorization URL' },
    { key: 'clientId', label: 'Client ID' },
    { key: 'clientSecret', label: 'Client secret', secret: true },
    { key: 'scope', label: 'Scope' },
    { key: 'audience', label: 'Audience' },
    { key: 'redirectPort', label: 'Redirect port' },
    { key: 'token', label: 'Refresh token', secret: true },
  ],
  awsSigV4: [
    { key: 'accessKey', label: 'Access key' },
    { key: 'secretKey', label: 'Secret key', secret: true },
    { key: 'region', label: 'Region' },
    { key: 'service', label: 'Service' },
  ],
  script: [],
  integration: [],
};

// The OAuth 2 fields each grant reads; the others would only confuse.
const GRANT_FIELDS: Record<OAuthGrant, AuthTextKey[]> = {
  clientCredentials: ['tokenUrl', 'clientId', 'clientSecret', 'scope', 'audience'],
  authorizationCode: ['authUrl', 'tokenUrl', 'clientId', 'clientSecret', 'scope', 'audience', 'redirectPort'],
  refreshToken: ['tokenUrl', 'clientId', 'clientSecret', 'scope', 'token'],
  deviceCode: ['authUrl', 'tokenUrl', 'clientId', 'clientSecret', 'scope', 'audience'],
};

/**
 * The text fields a kind reads, in the order the editor shows them; for oauth2 with a grant, those of the grant
 * (the device grant's authorization URL is its device authorization endpoint).
 */
export function kindFields(kind: AuthProviderKind, grant?: OAuthGrant): AuthFieldSpec[] {
  const fields = TEXT_FIELDS[kind] ?? [];
  if (kind !== 'oauth2' || grant === undefined) return fields;
  const keys = GRANT_FIELDS[grant];
  return fields
    .filter((f) => keys.includes(f.key))
    .map((f) => (grant === 'deviceCode' && f.key === 'authUrl' ? { ...f, label: 'Device authorization URL' } : f));
}

/** Whether the core can sign a request in with this kind today. */
export function kindApplies(kind: AuthProviderKind): boolean {
  return kind !== 'script' && kind !== 'integration';
}

/** One line for the token the core holds: none, valid until a time, or expired. */
export function describeTokenState(state: OAuthTokenState | undefined, now: number = Date.now()): string {
  if (!state || state.state === 'none') return 'No token yet: the next send gets one';
  if (state.expiresAt === null) return 'Valid until the server refuses it';
  const when = new Date(state.expiresAt);
  const renew = state.refreshable ? ', then renewed with its refresh token' : '';
  if (state.state === 'expired' || state.expiresAt <= now) return `Expired at ${when.toLocaleString()}${renew}`;
  return `Valid until ${when.toLocaleString()}${renew}`;
}

/**
 * The provider with another kind: the name stays, and so do the fields the new kind reads too (a username moving
 * from basic to digest); the rest is dropped, so the document holds only what its kind uses.
 */
export function withKind(provider: AuthProvider, kind: AuthProviderKind): AuthProvider {
  const next: AuthProvider = { name: provider.name, kind };
  for (const field of kindFields(kind)) {
    const value = provider[field.key];
    if (value !== undefined) next[field.key] = value;
  }
  if (kind === 'apiKey') next.in = provider.in ?? 'header';
  if (kind === 'oauth2') next.grant = provider.grant ?? 'clientCredentials';
  return next;
}

/** The provider with one text field set; an emptied field is left out rather than written as ''. */
export function withField(provider: AuthProvider, key: AuthTextKey, value: string): AuthProvider {
  const next: AuthProvider = { ...provider };
  if (value === '') delete next[key];
  else next[key] = value;
  return next;
}

/** A fresh name for a new provider that no provider of the list has yet. */
export function newProviderName(providers: readonly AuthProvider[]): string {
  const taken = new Set(providers.map((p) => p.name));
  if (!taken.has('auth')) return 'auth';
  let n = 2;
  while (taken.has(`auth ${n}`)) n += 1;
  return `auth ${n}`;
}

/** One line saying how a provider signs a request in, for the docs view and the Auth tab. */
export function describeProvider(provider: AuthProvider | undefined): string {
  if (!provider) return 'missing from the collection: the request is not sent';
  switch (provider.kind) {
    case 'basic':
      return `Basic, as ${provider.username ?? '(no username)'}`;
    case 'bearer':
      return 'Bearer token in the Authorization header';
    case 'apiKey':
      return `API key ${provider.key ?? '(no name)'} in the ${provider.in === 'query' ? 'query' : 'headers'}`;
    case 'digest':
      return `Digest, as ${provider.username ?? '(no username)'}`;
    case 'awsSigV4':
      return `AWS Signature V4${provider.service ? ` for ${provider.service}` : ''}${provider.region ? ` in ${provider.region}` : ''}`;
    case 'oauth2':
      return `OAuth 2 (${provider.grant ?? 'clientCredentials'}): a bearer token from ${provider.tokenUrl ?? '(no token URL)'}`;
    default:
      return `${provider.kind}: not supported, the request is not sent`;
  }
}
