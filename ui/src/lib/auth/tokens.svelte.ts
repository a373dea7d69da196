import { errorKind } from '../bridge/bridge';
import { listen } from '../bridge/events';
import {
  cancelCall,
  OAUTH_DEVICE_EVENT,
  oauthClearToken,
  oauthGetToken,
  oauthTokenState,
  type OAuthDeviceEvent,
  type OAuthTokenState,
} from '../core/commands';
import type { AuthProvider } from '../core/types';

/** One provider of one collection, as the core keys its tokens. */
export interface TokenOwner {
  scope: string;
  provider: string;
}

function keyOf(owner: TokenOwner): string {
  return `${owner.scope}\u0000${owner.provider}`;
}

let calls = 0;

/**
 * The token state of OAuth 2 providers as the core reports it (the tokens themselves stay in the core), the sign-in
 * under way, and the device code it asks the user to type.
 */
class OAuthTokens {
  states = $state<Record<string, OAuthTokenState>>({});
  /** The sign-in under way for a provider, by key: its call id for cancelling. */
  pending = $state<Record<string, string>>({});
  errors = $state<Record<string, string>>({});
  device = $state<OAuthDeviceEvent | null>(null);
  private stopDevice: Promise<() => Promise<void>> | null = null;

  state(owner: TokenOwner): OAuthTokenState | undefined {
    return this.states[keyOf(owner)];
  }

  async refresh(owner: TokenOwner): Promise<void> {
    const state = await oauthTokenState(owner.scope, owner.provider);
    this.states = { ...this.states, [keyOf(owner)]: state };
  }

  async getNew(owner: TokenOwner, providers: AuthProvider[], envVariables: Record<string, string>): Promise<void> {
    const key = keyOf(owner);
    const callId = `oauth-${++calls}`;
    this.pending = { ...this.pending, [key]: callId };
    this.errors = { ...this.errors, [key]: '' };
    this.watchDevice();
    try {
      const state = await oauthGetToken({
        authScope: owner.scope,
        provider: owner.provider,
        authProviders: providers.map((p) => ({ ...p })),
        envVariables: { ...envVariables },
        callId,
      });
      this.states = { ...this.states, [key]: state };
    } catch (e) {
      if (errorKind(e) !== 'cancelled')
        this.errors = { ...this.errors, [key]: e instanceof Error ? e.message : String(e) };
    } finally {
      const { [key]: _done, ...rest } = this.pending;
      this.pending = rest;
      if (this.device?.provider === owner.provider) this.device = null;
    }
  }

  async cancel(owner: TokenOwner): Promise<void> {
    const callId = this.pending[keyOf(owner)];
    if (callId) await cancelCall(callId);
  }

  async clear(owner: TokenOwner): Promise<void> {
    await oauthClearToken(owner.scope, owner.provider);
    await this.refresh(owner);
  }

  /** After a send or run that may have signed in: the device prompt is over and the state may have changed. */
  async settled(owner: TokenOwner): Promise<void> {
    if (this.pending[keyOf(owner)] === undefined && this.device?.provider === owner.provider) this.device = null;
    await this.refresh(owner);
  }

  /** Device codes are shown from now on, whoever started the sign-in (a send, a run or the Auth tab). */
  watchDevice(): void {
    this.stopDevice ??= listen<OAuthDeviceEvent>(OAUTH_DEVICE_EVENT, (e) => {
      this.device = e.payload;
    });
  }
}

export const oauthTokens = new OAuthTokens();
