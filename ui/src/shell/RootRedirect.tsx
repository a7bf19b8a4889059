import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { readSessionWithTimeout } from '../backend/session';
import { readActiveRecordingSnapshot } from './activeRecordingSnapshot';
import { decideStartRoute } from './startDecision';
import { Spinner } from './Spinner';

export function RootRedirect() {
  const navigate = useNavigate();
  useEffect(() => {
    let cancelled = false;
    void decideStartRoute({
      readSnapshot: readActiveRecordingSnapshot,
      readSession: () => readSessionWithTimeout(10_000),
    }).then((route) => {
      if (!cancelled) navigate(route, { replace: true });
    });
    return () => {
      cancelled = true;
    };
  }, [navigate]);
  return <Spinner />;
}
