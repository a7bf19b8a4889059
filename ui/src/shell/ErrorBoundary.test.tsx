import { render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { describe, expect, it, vi } from 'vitest';
import { createTextCatalogue } from '../texts/catalogue';
import { ErrorBoundary } from './ErrorBoundary';

function Broken({ thrown }: { thrown: unknown }): never {
  throw thrown;
}

describe('error boundary', () => {
  it.each([
    [new RangeError('kapot'), ['RangeError', 'kapot']],
    [{ reden: 'geen Error' }, ['Non-Error thrown: {"reden":"geen Error"}']],
  ])('logs %j and shows the restart screen', (thrown, logged) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <I18nextProvider i18n={createTextCatalogue('nl', true)}>
        <ErrorBoundary>
          <Broken thrown={thrown} />
        </ErrorBoundary>
      </I18nextProvider>,
    );
    expect(screen.getByText('Er is iets misgegaan.')).toBeTruthy();
    expect(screen.getByText('De app is vastgelopen. Herstart de app om verder te gaan.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Herstart Kavelo' })).toBeTruthy();
    const ours = errors.mock.calls.filter((call) => String(call[0]).startsWith('[Kavelo]'));
    expect(ours[0]!.slice(0, 1 + logged.length)).toEqual(['[Kavelo] Uncaught error:', ...logged]);
    expect(ours[1]![0]).toBe('[Kavelo] Component stack:');
  });
});
