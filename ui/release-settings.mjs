// The release settings the page is built with (packaging/release.json): the
// project's address, shown in the About line and the pictures' footer. One file
// for the page, the program and scripts/release.sh.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const file = path.join(here, '..', 'packaging', 'release.json');
const settings = JSON.parse(readFileSync(file, 'utf8'));

// The address ends up as a link's target and as text in the page: only a
// plain https address of safe characters is accepted.
if (typeof settings.projectUrl !== 'string' || !/^https:\/\/[A-Za-z0-9.-]+(\/[A-Za-z0-9._~\/-]*)?$/.test(settings.projectUrl)) {
  throw new Error(`${file}: projectUrl must be a plain https address, not ${JSON.stringify(settings.projectUrl)}`);
}

export const projectUrl = settings.projectUrl;

/** esbuild's and Vitest's `define` for the page's source. */
export const releaseDefines = { __TALLYFOX_PROJECT_URL__: JSON.stringify(projectUrl) };
