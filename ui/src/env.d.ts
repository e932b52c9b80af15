declare module '*.css';

/** The project's address from packaging/release.json, fixed when the page is built. */
declare const __TALLYFOX_PROJECT_URL__: string;
