import { useEffect, useState } from 'react';
import type { User } from '@supabase/supabase-js';
import { onSessionChange, readSession } from '../backend/session';

/** The signed-in user (null when signed out or not yet known). */
export function useSessionUser(): User | null {
  const [user, setUser] = useState<User | null>(null);
  useEffect(() => {
    let active = true;
    void readSession().then(({ session }) => {
      if (active) setUser(session?.user ?? null);
    });
    const stop = onSessionChange((_event, session) => setUser(session?.user ?? null));
    return () => {
      active = false;
      stop();
    };
  }, []);
  return user;
}
