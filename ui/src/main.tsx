import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import './styles.css';
import { createTextCatalogue, readAppLanguage } from './texts/catalogue';
import { migrateOnboardingSeen } from './shell/onboardingMigration';
import { applyWindowRoleClass, currentWindowRole } from './shell/windowRole';
import { MainRoot } from './shell/MainRoot';
import { SmallWindowRoot } from './shell/SmallWindowRoot';
import { registerTestHooksIfDouble } from './shell/testHooks';

async function installDevBridgeDouble(): Promise<void> {
  // In the Vite dev server a plain browser can play a window: ?bridge=main|popover|…
  const label = new URLSearchParams(window.location.search).get('bridge') ?? import.meta.env.VITE_KAVELO_BRIDGE_DOUBLE;
  if (!label || window.__KAVELO__) return;
  const { installBridgeDouble } = await import('./bridge/testing/bridgeTestDouble');
  installBridgeDouble(window, { label, crossWindow: true });
}

async function start(): Promise<void> {
  if (import.meta.env.DEV) await installDevBridgeDouble();

  const role = currentWindowRole();
  applyWindowRoleClass(role);

  const language = readAppLanguage();
  const texts = createTextCatalogue(language, true);
  document.documentElement.lang = language;
  texts.on('languageChanged', (next) => {
    document.documentElement.lang = next;
  });

  migrateOnboardingSeen();
  registerTestHooksIfDouble();

  const container = document.getElementById('root');
  if (!container) return;
  createRoot(container).render(
    <StrictMode>
      <I18nextProvider i18n={texts}>{role === 'main' ? <MainRoot /> : <SmallWindowRoot role={role} />}</I18nextProvider>
    </StrictMode>,
  );
  document.getElementById('kavelo-loader')?.remove();
}

void start();
