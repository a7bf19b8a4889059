import { lazy, Suspense } from 'react';
import { ColourSchemeProvider } from './ColourSchemeProvider';
import { ErrorBoundary } from './ErrorBoundary';
import type { WindowRole } from './windowRole';

const SmallWindowScreen = lazy(() => import('../windows/SmallWindowScreen'));

export function SmallWindowRoot({ role }: { role: Exclude<WindowRole, 'main'> }) {
  return (
    <ErrorBoundary>
      <ColourSchemeProvider>
        <Suspense fallback={null}>
          <SmallWindowScreen role={role} />
        </Suspense>
      </ColourSchemeProvider>
    </ErrorBoundary>
  );
}
