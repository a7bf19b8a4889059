/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KAVELO_BACKEND_URL?: string;
  readonly VITE_KAVELO_BACKEND_ANON_KEY?: string;
  readonly VITE_KAVELO_UPDATE_BASE_URL?: string;
  readonly VITE_KAVELO_WEB_SITE_URL?: string;
  readonly VITE_KAVELO_SUPPORT_EMAIL?: string;
  readonly VITE_KAVELO_FEEDBACK_EMAIL?: string;
  readonly VITE_KAVELO_BRIDGE_DOUBLE?: string;
}
