import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

afterEach(() => {
  cleanup();
  delete (window as { __KAVELO__?: unknown }).__KAVELO__;
  delete (window as { __KAVELO_DOUBLE__?: unknown }).__KAVELO_DOUBLE__;
  window.localStorage.clear();
  window.location.hash = '';
});
