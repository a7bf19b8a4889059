// Consumes sign-in callback links in the main window: the link that launched
// the program and every later one. A web-handoff sign-in then lands on its
// `next` page (or home); the sign-in screens handle every other outcome.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { getInitialDeepLink } from '../bridge/commands';
import { onDeepLink } from '../bridge/events';
import { isSignInCallback } from './callbackUrl';
import { signInHandoff } from './signInHandoff';

export function DeepLinkListener() {
  const navigate = useNavigate();

  useEffect(
    () =>
      signInHandoff.subscribe((event) => {
        if (event.kind === 'session' && event.source === 'web_handoff') {
          navigate(event.nextPath ?? '/dashboard', { replace: true });
        }
      }),
    [navigate],
  );

  useEffect(() => {
    let stopped = false;
    let unsubscribe: (() => void) | null = null;
    const consume = (url: string) => {
      if (isSignInCallback(url)) void signInHandoff.consumeCallbackUrl(url);
    };
    void getInitialDeepLink()
      .catch(() => null)
      .then((url) => {
        if (!stopped && url) consume(url);
      });
    void onDeepLink(consume).then((stop) => {
      if (stopped) stop();
      else unsubscribe = stop;
    });
    return () => {
      stopped = true;
      unsubscribe?.();
    };
  }, []);

  return null;
}
