import { act, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { createTextCatalogue } from '../texts/catalogue';
import { DesktopFrame, type FrameItem } from './DesktopFrame';

const restricted = vi.hoisted(() => ({ value: false }));
vi.mock('./useSessionUser', () => ({ useSessionUser: () => ({ id: 'u1' }) }));
vi.mock('./organisationRole', () => ({
  isRestrictedUser: () => Promise.resolve(restricted.value),
  dropOrganisationRoleCache: () => {},
}));
vi.mock('../backend/session', () => ({ onSessionChange: () => () => {}, signOut: () => Promise.resolve() }));

function Where() {
  const location = useLocation();
  return <output data-testid="where">{location.pathname + location.search}</output>;
}

async function renderFrame(path: string, props: { unavailable?: FrameItem[]; fullName?: string; workspaceName?: string } = {}) {
  const onSelect = vi.fn();
  render(
    <I18nextProvider i18n={createTextCatalogue('nl', true)}>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route
            path="*"
            element={
              <DesktopFrame active="home" onSelect={onSelect} {...props}>
                <Where />
              </DesktopFrame>
            }
          />
        </Routes>
      </MemoryRouter>
    </I18nextProvider>,
  );
  await act(() => Promise.resolve());
  return onSelect;
}

describe('desktop frame', () => {
  it('shows the navigation, initials and account menu of a user who is not restricted', async () => {
    restricted.value = false;
    const onSelect = await renderFrame('/dashboard', { fullName: 'anna', workspaceName: 'Bakkerij Jansen', unavailable: ['home', 'team'] });
    expect(screen.getByText('AN')).toBeTruthy();
    fireEvent.click(screen.getByText('Home'));
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('Team'));
    expect(screen.getByTestId('where').textContent).toBe('/team');

    fireEvent.click(screen.getByRole('button', { name: /anna/ }));
    expect(screen.getAllByText('Bakkerij Jansen')).toHaveLength(2);
    fireEvent.click(screen.getByText('Beheer sjablonen'));
    expect(screen.getByTestId('where').textContent).toBe('/team?tab=templates');
  });

  it('hides Team and the team entries for a restricted user and leaves /team', async () => {
    restricted.value = true;
    await renderFrame('/team', { fullName: 'Bram de Boer' });
    expect(screen.getByTestId('where').textContent).toBe('/dashboard');
    expect(screen.queryByText('Team')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Bram de Boer/ }));
    expect(screen.queryByText('Nodig teamleden uit')).toBeNull();
    expect(screen.getByText('Uitloggen')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByText('Uitloggen')).toBeNull();
  });

  it('names an anonymous account "Account" with the product initial', async () => {
    restricted.value = false;
    await renderFrame('/dashboard');
    expect(screen.getByText('K')).toBeTruthy();
    expect(screen.getByText('Account')).toBeTruthy();
  });
});
