// Stands in for a main-window screen that has not been built yet: it shows the
// desktop frame with the screen's name, so navigation and the frame can be used
// and tested already. Each screen replaces its placeholder when it lands.
import { useNavigate } from 'react-router';
import { DesktopFrame, type FrameItem } from './DesktopFrame';

export interface PlaceholderScreenProps {
  name: string;
  active: FrameItem | null;
}

export function PlaceholderScreen({ name, active }: PlaceholderScreenProps) {
  const navigate = useNavigate();
  return (
    <DesktopFrame active={active} onSelect={(item) => navigate(item === 'home' ? '/dashboard' : '/settings')}>
      <section className="placeholder-screen" data-screen={name}>
        <h1>{name}</h1>
      </section>
    </DesktopFrame>
  );
}
