// Stands in for the small windows' screens (tray popover, recording indicator,
// meeting prompt) until they land: a compact card naming the window.
import { Wordmark } from '../shell/Wordmark';
import type { WindowRole } from '../shell/windowRole';

export default function SmallWindowScreen({ role }: { role: Exclude<WindowRole, 'main'> }) {
  return (
    <main className={`small-window small-window-${role}`} data-screen={role}>
      <Wordmark />
      <div className="window-label" data-testid="window-label">
        {role}
      </div>
    </main>
  );
}
