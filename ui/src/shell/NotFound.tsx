import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';

export function NotFound() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <main className="not-found">
      <p className="not-found-code">404.</p>
      <h1>{t('notfound_heading')}</h1>
      <p>{t('notfound_description')}</p>
      <button type="button" className="button button-primary" onClick={() => navigate('/')}>
        {t('notfound_back')}
      </button>
    </main>
  );
}
