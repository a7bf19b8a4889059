export function Wordmark({ size = 'normal' }: { size?: 'normal' | 'large' }) {
  return (
    <span className={`wordmark wordmark-${size}`} aria-label="Kavelo">
      Kavelo<span className="wordmark-dot">.</span>
    </span>
  );
}
