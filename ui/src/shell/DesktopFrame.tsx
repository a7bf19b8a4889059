// The main window's frame: a side bar with the wordmark, navigation and the
// account menu, and the screen's own content, which scrolls by itself.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { buildSettings } from '../config/buildSettings';
import { onSessionChange, signOut } from '../backend/session';
import { currentWindowRole } from './windowRole';
import { dropOrganisationRoleCache, isRestrictedUser } from './organisationRole';
import { initials } from './initials';
import { useSessionUser } from './useSessionUser';
import { Wordmark } from './Wordmark';
import { GearIcon, HouseIcon, PeopleIcon } from './icons';

export type FrameItem = 'home' | 'team' | 'settings';

export interface DesktopFrameProps {
  active: FrameItem | null;
  unavailable?: readonly FrameItem[];
  onSelect: (item: Exclude<FrameItem, 'team'>) => void;
  fullName?: string | null;
  workspaceName?: string | null;
  children: ReactNode;
}

function useRestricted(userId: string | null): boolean {
  const [restricted, setRestricted] = useState(false);
  useEffect(() => {
    setRestricted(false);
    if (!userId) return undefined;
    let active = true;
    void isRestrictedUser(userId).then((answer) => {
      if (active) setRestricted(answer);
    });
    const stop = onSessionChange((event) => {
      if (event === 'SIGNED_IN' || event === 'SIGNED_OUT') dropOrganisationRoleCache();
    });
    return () => {
      active = false;
      stop();
    };
  }, [userId]);
  return restricted;
}

export function DesktopFrame({ active, unavailable = [], onSelect, fullName, workspaceName, children }: DesktopFrameProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const user = useSessionUser();
  const restricted = useRestricted(user?.id ?? null);
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (restricted && location.pathname === '/team') navigate('/dashboard', { replace: true });
  }, [restricted, location.pathname, navigate]);

  useEffect(() => {
    if (!menuOpen) return undefined;
    const onPointer = (event: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(event.target as Node)) setMenuOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setMenuOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuOpen]);

  const isUnavailable = (item: FrameItem) => item !== 'team' && unavailable.includes(item);
  const choose = (item: FrameItem) => {
    if (isUnavailable(item)) return;
    if (item === 'team') navigate('/team', { replace: location.pathname === '/team' });
    else onSelect(item);
  };
  const items: { item: FrameItem; label: string; icon: ReactNode }[] = [
    { item: 'home', label: t('mac:nav_home'), icon: <HouseIcon /> },
    ...(restricted ? [] : [{ item: 'team' as const, label: t('mac:nav_team'), icon: <PeopleIcon /> }]),
    { item: 'settings', label: t('dashboard:menu_settings'), icon: <GearIcon /> },
  ];

  const menuGo = (path: string) => {
    setMenuOpen(false);
    navigate(path);
  };
  const logOut = async () => {
    setMenuOpen(false);
    await signOut();
    navigate('/onboarding', { replace: true });
  };

  return (
    <div className="desktop-frame">
      <nav className="frame-sidebar" aria-label="Kavelo">
        <div className="frame-wordmark">
          <Wordmark />
        </div>
        <ul className="frame-nav">
          {items.map(({ item, label, icon }) => (
            <li key={item}>
              <button
                type="button"
                className={`frame-nav-item${active === item ? ' is-active' : ''}`}
                aria-current={active === item ? 'page' : undefined}
                aria-disabled={isUnavailable(item) || undefined}
                onClick={() => choose(item)}
              >
                {icon}
                <span>{label}</span>
              </button>
            </li>
          ))}
        </ul>
        <div className="frame-account" ref={menuRef}>
          {menuOpen && (
            <div className="frame-menu" role="menu">
              {workspaceName && (
                <>
                  <div className="frame-menu-heading">{workspaceName}</div>
                  <hr />
                </>
              )}
              {!restricted && (
                <>
                  <button type="button" role="menuitem" onClick={() => menuGo('/team?invite=1')}>
                    {t('mac:footer_invite')}
                  </button>
                  <button type="button" role="menuitem" onClick={() => menuGo('/team?tab=templates')}>
                    {t('mac:footer_templates')}
                  </button>
                </>
              )}
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenuOpen(false);
                  onSelect('settings');
                }}
              >
                {t('dashboard:menu_settings')}
              </button>
              <hr />
              <a role="menuitem" href={`mailto:${buildSettings.supportEmail}`} onClick={() => setMenuOpen(false)}>
                {t('mac:footer_help', { email: buildSettings.supportEmail })}
              </a>
              <button type="button" role="menuitem" className="danger" onClick={() => void logOut()}>
                {t('account:logout')}
              </button>
            </div>
          )}
          <button type="button" className="frame-account-button" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((open) => !open)}>
            <span className="frame-initials" aria-hidden="true">
              {initials(fullName)}
            </span>
            <span className="frame-account-text">
              <span className="frame-account-name">{fullName || t('account:heading')}</span>
              {workspaceName && <span className="frame-account-workspace">{workspaceName}</span>}
            </span>
          </button>
          <div className="window-label" data-testid="window-label">
            {currentWindowRole()}
          </div>
        </div>
      </nav>
      <div className="frame-content">{children}</div>
    </div>
  );
}
