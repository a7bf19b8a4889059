// The main window's routes. Every screen is loaded on first use (a centred
// spinner meanwhile) and fades in on each change of route.
import { lazy, Suspense, type ReactNode } from 'react';
import { AnimatePresence, LazyMotion, domAnimation, m, useReducedMotion } from 'motion/react';
import { Route, Routes, useLocation } from 'react-router';
import { NotFound } from './NotFound';
import { RootRedirect } from './RootRedirect';
import { Spinner } from './Spinner';

const OnboardingScreen = lazy(() => import('../onboarding/OnboardingScreen'));
const DashboardScreen = lazy(() => import('../dashboard/DashboardScreen'));
const SettingsScreen = lazy(() => import('../settings/SettingsScreen'));
const TeamScreen = lazy(() => import('../team/TeamScreen'));
const RecordScreen = lazy(() => import('../record/RecordScreen'));
const SuccessScreen = lazy(() => import('../record/SuccessScreen'));

function RouteFade({ children }: { children: ReactNode }) {
  const reducedMotion = useReducedMotion();
  const offset = reducedMotion ? 0 : 8;
  return (
    <m.div
      className="route-fade"
      initial={{ opacity: 0, y: offset }}
      animate={{ opacity: 1, y: 0, transition: { duration: 0.2, ease: 'easeOut' } }}
      exit={{ opacity: 0, y: -offset, transition: { duration: 0.05 } }}
    >
      {children}
    </m.div>
  );
}

export function AppRoutes() {
  const location = useLocation();
  return (
    <LazyMotion features={domAnimation} strict>
      <AnimatePresence mode="wait" initial={false}>
        <RouteFade key={location.pathname}>
          <Suspense fallback={<Spinner />}>
            <Routes location={location}>
              <Route path="/" element={<RootRedirect />} />
              <Route path="/onboarding/*" element={<OnboardingScreen />} />
              <Route path="/dashboard" element={<DashboardScreen />} />
              <Route path="/settings" element={<SettingsScreen />} />
              <Route path="/team" element={<TeamScreen />} />
              <Route path="/record" element={<RecordScreen />} />
              <Route path="/success" element={<SuccessScreen />} />
              <Route path="*" element={<NotFound />} />
            </Routes>
          </Suspense>
        </RouteFade>
      </AnimatePresence>
    </LazyMotion>
  );
}
