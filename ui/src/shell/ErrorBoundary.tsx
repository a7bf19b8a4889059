import { Component, type ErrorInfo, type ReactNode } from 'react';
import { withTranslation, type WithTranslation } from 'react-i18next';
import { Wordmark } from './Wordmark';

interface State {
  failed: boolean;
}

function describeThrown(error: unknown): unknown[] {
  if (error instanceof Error) return [error.name, error.message, error.stack];
  let text: string;
  try {
    text = JSON.stringify(error);
  } catch {
    text = String(error);
  }
  return [`Non-Error thrown: ${text}`];
}

class ErrorBoundaryView extends Component<WithTranslation & { children: ReactNode }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[Kavelo] Uncaught error:', ...describeThrown(error));
    console.error('[Kavelo] Component stack:', info.componentStack);
  }

  private restart = () => {
    this.setState({ failed: false });
    window.location.reload();
  };

  render() {
    const { t, children } = this.props;
    if (!this.state.failed) return children;
    return (
      <main className="error-screen" role="alert">
        <Wordmark size="large" />
        <h1>{t('error_boundary_title')}</h1>
        <p>{t('error_boundary_description')}</p>
        <button type="button" className="button button-primary" onClick={this.restart}>
          {t('error_boundary_restart')}
        </button>
      </main>
    );
  }
}

export const ErrorBoundary = withTranslation()(ErrorBoundaryView);
