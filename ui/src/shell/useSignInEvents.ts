import { useEffect, useRef } from 'react';
import { signInHandoff, type SignInEvent } from './signInHandoff';

/** Hears the sign-in handoff's events while the calling screen is mounted. */
export function useSignInEvents(handler: (event: SignInEvent) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => signInHandoff.subscribe((event) => latest.current(event)), []);
}
