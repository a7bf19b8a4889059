// One place that decides what a failed backend call means for the user: no
// network, not allowed, or something else.

function messageOf(error: unknown): string {
  if (!error) return '';
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && 'message' in error && typeof (error as { message: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return '';
}

function fieldOf(error: unknown, field: string): unknown {
  return error && typeof error === 'object' ? (error as Record<string, unknown>)[field] : undefined;
}

/** A call that got no answer at all: the user interface treats it as offline. */
export function isOfflineError(error: unknown): boolean {
  if (fieldOf(error, 'response') !== undefined && fieldOf(error, 'response') !== null) return false;
  if (fieldOf(error, 'name') === 'AuthRetryableFetchError') return true;
  return /fetch|network|failed to send/i.test(messageOf(error));
}

/** Row-level security or an expired/foreign session refused the call. */
export function isNotAllowedError(error: unknown): boolean {
  const code = fieldOf(error, 'code');
  if (code === '42501') return true;
  const status = fieldOf(error, 'status');
  if (status === 401 || status === 403) return true;
  return /policy|permission|not authorized/i.test(messageOf(error));
}
