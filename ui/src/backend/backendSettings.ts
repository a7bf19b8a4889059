// The backend's base URL and public key: build settings, overridden at run time
// by the shell's config so one build can point at the local backend or a hosted
// project.
import { buildSettings } from '../config/buildSettings';
import { shellConfig } from '../bridge/nativeBridge';

export interface BackendSettings {
  url: string;
  anonKey: string;
}

export function resolveBackendSettings(): BackendSettings {
  const config = shellConfig();
  const url = (config.backendUrl ?? '').trim() || buildSettings.backendUrl;
  const anonKey = (config.backendAnonKey ?? '').trim() || buildSettings.backendAnonKey;
  return { url: url.replace(/\/+$/, ''), anonKey };
}

/** "sb-" + the first label of the backend's host + "-auth-token" (supabase-js's own form). */
export function sessionStorageKey(backendUrl: string): string {
  let host = '';
  try {
    host = new URL(backendUrl).hostname;
  } catch {
    host = 'local';
  }
  return `sb-${host.split('.')[0] ?? host}-auth-token`;
}
