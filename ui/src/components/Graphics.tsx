// The brand logo (red envelope in a ring) and the connected status ring (lightning bolt).

export function BrandLogo() {
  return (
    <svg class="brand-logo" width="56" height="56" viewBox="0 0 64 64" aria-hidden="true">
      <defs>
        <linearGradient id="brand-ring" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stop-color="#A78BFA" />
          <stop offset="1" stop-color="#7C3AED" />
        </linearGradient>
      </defs>
      <circle cx="32" cy="32" r="28" fill="none" stroke="url(#brand-ring)" stroke-width="2" opacity="0.4" />
      <rect x="18" y="22" width="28" height="24" rx="3" fill="#F59E0B" />
      <rect x="18" y="22" width="28" height="7" rx="3" fill="#EA580C" />
      <circle cx="32" cy="36" r="5" fill="#FBBF24" />
    </svg>
  );
}

export function StatusRing() {
  return (
    <svg class="status-ring" width="48" height="48" viewBox="0 0 64 64" aria-hidden="true">
      <circle cx="32" cy="32" r="28" fill="none" stroke="#7C3AED" stroke-width="2" opacity="0.3" />
      <path d="M32 14 L32 30 L44 30 L28 50 L28 34 L16 34 Z" fill="#A78BFA" />
    </svg>
  );
}

export function Dots() {
  return (
    <div class="dots" aria-hidden="true">
      <span />
      <span />
      <span />
    </div>
  );
}
