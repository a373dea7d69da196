import type { NetworkOptions } from '../bridge/contract';
import { lazySettingsFile } from '../bridge/store';
import {
  DEFAULT_NETWORK,
  NETWORK_KEY,
  certForUrl,
  curlOptions,
  networkOptions,
  normaliseNetwork,
  type NetworkPrefs,
  type StoredClientCert,
} from './network';

/** Asks the user for a passphrase; null when they declined. Set by the passphrase dialog. */
export type PassphraseAsker = (cert: StoredClientCert) => Promise<string | null>;

// How requests reach servers: the "network" entry of settings.json, the secrets given this session, and which
// tabs send without verifying TLS.
class Network {
  prefs = $state<NetworkPrefs>(structuredClone(DEFAULT_NETWORK));
  /** Tabs whose requests skip the check of the server's certificate. */
  insecureTabs = $state<string[]>([]);
  /** Only in memory, for this session: never written anywhere. */
  private passphrases = new Map<string, string>();
  proxyPassword = $state('');
  private ask: PassphraseAsker = () => Promise.resolve(null);
  private settingsFile = lazySettingsFile();

  async init(): Promise<void> {
    try {
      const file = await this.settingsFile();
      this.prefs = normaliseNetwork(await file.get(NETWORK_KEY));
    } catch {
      // The defaults stand; the file's own failure is reported where it is opened.
    }
  }

  /** Stores the settings; failures leave the ones in memory in charge. */
  update(change: (p: NetworkPrefs) => void): void {
    const next = structuredClone($state.snapshot(this.prefs)) as NetworkPrefs;
    change(next);
    this.prefs = normaliseNetwork(next);
    const stored = $state.snapshot(this.prefs);
    void this.settingsFile()
      .then((file) => file.set(NETWORK_KEY, stored as unknown as Record<string, never>))
      .catch(() => {});
  }

  reset(): void {
    this.update((p) => Object.assign(p, structuredClone(DEFAULT_NETWORK)));
  }

  onPassphraseNeeded(ask: PassphraseAsker): void {
    this.ask = ask;
  }

  verifies(tabId: string | undefined): boolean {
    return tabId === undefined || !this.insecureTabs.includes(tabId);
  }

  setVerify(tabId: string, verify: boolean): void {
    const others = this.insecureTabs.filter((t) => t !== tabId);
    this.insecureTabs = verify ? others : [...others, tabId];
  }

  forgetPassphrase(certFile: string): void {
    this.passphrases.delete(certFile);
  }

  /** The certificate a send to this URL uses whose passphrase is still to be asked for this session. */
  passphraseToAsk(url: string): StoredClientCert | undefined {
    const cert = certForUrl(this.prefs.clientCerts, url);
    return cert && cert.passphrase === 'ask' && !this.passphrases.has(cert.certFile.trim()) ? cert : undefined;
  }

  /** Asks the user; false when they declined. */
  async askPassphrase(cert: StoredClientCert): Promise<boolean> {
    const given = await this.ask(cert);
    if (given === null) return false;
    this.passphrases.set(cert.certFile.trim(), given);
    return true;
  }

  /** The argument with what is known now, asking nothing (the background fetches of descriptions). */
  optionsNow(verifyTls = true): NetworkOptions | undefined {
    return networkOptions($state.snapshot(this.prefs) as NetworkPrefs, verifyTls, {
      passphrases: this.passphrases,
      proxyPassword: this.proxyPassword,
    });
  }

  curlOptions(url: string, verifyTls = true): string[] {
    return curlOptions(this.prefs, url, verifyTls);
  }
}

export const network = new Network();
