import {
  DEFAULT_PREFERENCES,
  SETTINGS_KEY,
  ZOOM_STEP,
  clampPoll,
  clampZoom,
  normalisePreferences,
  parseStored,
  rootFontPx,
  type Preferences,
} from './preferences';
import { readStorage, writeStorage } from '../core/storage';

export type SettingsTab = 'settings' | 'network' | 'json';

type PollRestarter = () => void;

class Settings {
  zoom = $state(DEFAULT_PREFERENCES.zoom);
  specPollMs = $state(DEFAULT_PREFERENCES.specPollMs);
  vim = $state(DEFAULT_PREFERENCES.vim);
  open = $state(false);
  tab = $state<SettingsTab>('settings');

  // The provider store registers itself here so that a changed interval takes effect at once.
  private restartPolling: PollRestarter = () => {};

  get current(): Preferences {
    return { zoom: this.zoom, specPollMs: this.specPollMs, vim: this.vim };
  }

  onPollingChange(restart: PollRestarter): void {
    this.restartPolling = restart;
  }

  init(): void {
    this.assign(normalisePreferences(parseStored(readStorage(SETTINGS_KEY))));
  }

  setZoom(z: number): void {
    this.zoom = clampZoom(z);
    this.applyZoom();
    this.persist();
  }

  zoomIn(): void {
    this.setZoom(this.zoom + ZOOM_STEP);
  }

  zoomOut(): void {
    this.setZoom(this.zoom - ZOOM_STEP);
  }

  zoomReset(): void {
    this.setZoom(DEFAULT_PREFERENCES.zoom);
  }

  setSpecPollMs(ms: number): void {
    this.specPollMs = clampPoll(ms);
    this.persist();
  }

  /** What the settings view calls: store the interval and let the providers pick it up. */
  choosePollInterval(ms: number): void {
    this.setSpecPollMs(ms);
    this.restartPolling();
  }

  setVim(flag: boolean): void {
    this.vim = flag;
    this.persist();
  }

  toJSON(): string {
    return JSON.stringify(this.current, null, 2);
  }

  /** Throws the parser's error on bad JSON; anything that parses is normalised and applied. */
  applyJSON(text: string): void {
    const parsed: unknown = JSON.parse(text);
    this.assign(normalisePreferences(parsed));
    this.persist();
    this.restartPolling();
  }

  openSettings(tab: SettingsTab = 'settings'): void {
    this.tab = tab;
    this.open = true;
  }

  private assign(p: Preferences): void {
    this.zoom = p.zoom;
    this.specPollMs = p.specPollMs;
    this.vim = p.vim;
    this.applyZoom();
  }

  private applyZoom(): void {
    if (typeof document === 'undefined') return;
    document.documentElement.style.fontSize = `${rootFontPx(this.zoom)}px`;
  }

  private persist(): void {
    writeStorage(SETTINGS_KEY, JSON.stringify(this.current));
  }
}

export const settings = new Settings();
