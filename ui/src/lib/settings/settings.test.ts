import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installMemoryStorage } from '../../test/memoryStorage';
import { SETTINGS_KEY } from './preferences';
import { settings } from './settings.svelte';

describe('settings store', () => {
  let storage: Storage;
  beforeEach(() => {
    storage = installMemoryStorage();
    settings.init();
  });

  it('starts from defaults with empty storage', () => {
    expect(settings.current).toEqual({ zoom: 100, specPollMs: 10000, vim: false });
    expect(settings.open).toBe(false);
    expect(settings.tab).toBe('settings');
  });

  it('normalises a stored zoom of 37 to 50 without rewriting the stored text', () => {
    storage.setItem(SETTINGS_KEY, '{"zoom":37}');
    settings.init();
    expect(settings.zoom).toBe(50);
    expect(storage.getItem(SETTINGS_KEY)).toBe('{"zoom":37}');
  });

  it('treats unparsable stored text as nothing stored', () => {
    storage.setItem(SETTINGS_KEY, '{"zoom":');
    settings.init();
    expect(settings.current).toEqual({ zoom: 100, specPollMs: 10000, vim: false });
  });

  it('stops zoom at both ends and persists compact JSON', () => {
    settings.setZoom(245);
    settings.zoomIn();
    settings.zoomIn();
    expect(settings.zoom).toBe(250);
    settings.setZoom(55.5);
    expect(settings.zoom).toBe(56);
    settings.setZoom(50);
    settings.zoomOut();
    expect(settings.zoom).toBe(50);
    settings.zoomReset();
    expect(storage.getItem(SETTINGS_KEY)).toBe('{"zoom":100,"specPollMs":10000,"vim":false}');
  });

  it('clamps the poll interval and restarts polling only where the interval is chosen or applied', () => {
    const restart = vi.fn();
    settings.onPollingChange(restart);
    settings.setSpecPollMs(100);
    expect(settings.specPollMs).toBe(2000);
    expect(restart).not.toHaveBeenCalled();
    settings.choosePollInterval(30000);
    expect(restart).toHaveBeenCalledTimes(1);
    settings.applyJSON('{"specPollMs":5000}');
    expect(settings.specPollMs).toBe(5000);
    expect(restart).toHaveBeenCalledTimes(2);
    settings.onPollingChange(() => {});
  });

  it('applies any valid JSON, resetting to defaults for arrays and strings', () => {
    settings.applyJSON('{"zoom":120,"specPollMs":60000,"vim":true,"extra":1}');
    expect(settings.current).toEqual({ zoom: 120, specPollMs: 60000, vim: true });
    expect(JSON.parse(settings.toJSON())).toEqual(settings.current);
    expect(settings.toJSON()).toBe('{\n  "zoom": 120,\n  "specPollMs": 60000,\n  "vim": true\n}');
    settings.applyJSON('[1,2]');
    expect(settings.current).toEqual({ zoom: 100, specPollMs: 10000, vim: false });
    settings.applyJSON('{"zoom":400}');
    settings.applyJSON('"zoom"');
    expect(settings.current).toEqual({ zoom: 100, specPollMs: 10000, vim: false });
  });

  it('leaves everything unchanged on invalid JSON and raises the parser error', () => {
    settings.setZoom(130);
    expect(() => settings.applyJSON('{zoom: 1')).toThrow(SyntaxError);
    expect(settings.zoom).toBe(130);
    expect(storage.getItem(SETTINGS_KEY)).toBe('{"zoom":130,"specPollMs":10000,"vim":false}');
  });

  it('keeps working in memory when storage refuses writes', () => {
    installMemoryStorage({ failWrites: true });
    expect(() => settings.setZoom(140)).not.toThrow();
    expect(settings.zoom).toBe(140);
  });

  it('opens the dialog on the asked tab', () => {
    settings.openSettings('json');
    expect([settings.open, settings.tab]).toEqual([true, 'json']);
    settings.openSettings();
    expect(settings.tab).toBe('settings');
    settings.open = false;
  });
});
