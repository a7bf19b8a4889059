import { HashRouter } from 'react-router';
import { Toaster } from 'sonner';
import { useColourScheme, ColourSchemeProvider } from './ColourSchemeProvider';
import { AppRoutes } from './AppRoutes';
import { DeepLinkListener } from './DeepLinkListener';
import { ErrorBoundary } from './ErrorBoundary';
import { MainWindowServices } from './MainWindowServices';
import { TrayIntentListener } from './TrayIntentListener';

function Toasts() {
  const { resolvedTheme } = useColourScheme();
  return <Toaster position="top-center" theme={resolvedTheme} richColors closeButton />;
}

export function MainRoot() {
  return (
    <ErrorBoundary>
      <ColourSchemeProvider>
        <MainWindowServices />
        <Toasts />
        <HashRouter>
          <DeepLinkListener />
          <TrayIntentListener />
          <AppRoutes />
        </HashRouter>
      </ColourSchemeProvider>
    </ErrorBoundary>
  );
}
