// Settings of the build, never typed by the user. Each can be set at build time
// through a VITE_ variable; the backend URL and public key can also be overridden
// at run time by the shell's `config` (see backend/backendSettings.ts).

function setting(value: string | undefined, fallback: string): string {
  return value && value.trim() !== '' ? value.trim() : fallback;
}

export const buildSettings = {
  backendUrl: setting(import.meta.env.VITE_KAVELO_BACKEND_URL, 'http://127.0.0.1:54321'),
  backendAnonKey: setting(import.meta.env.VITE_KAVELO_BACKEND_ANON_KEY, ''),
  updateBaseUrl: setting(import.meta.env.VITE_KAVELO_UPDATE_BASE_URL, 'https://updates.kavelo.nl'),
  webSiteUrl: setting(import.meta.env.VITE_KAVELO_WEB_SITE_URL, 'https://kavelo.nl'),
  supportEmail: setting(import.meta.env.VITE_KAVELO_SUPPORT_EMAIL, 'support@kavelo.nl'),
  feedbackEmail: setting(import.meta.env.VITE_KAVELO_FEEDBACK_EMAIL, 'feedback@kavelo.nl'),
} as const;

/** The web site's own pages (privacy, terms, team portal, join page). */
export const webSitePages = {
  privacy: `${buildSettings.webSiteUrl}/privacy`,
  terms: `${buildSettings.webSiteUrl}/voorwaarden`,
  teamPortal: `${buildSettings.webSiteUrl}/team`,
  join: `${buildSettings.webSiteUrl}/join`,
} as const;

export const updatePolicyUrl = `${buildSettings.updateBaseUrl}/update-policy-windows.json`;
