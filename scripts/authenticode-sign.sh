#!/usr/bin/env bash
# Authenticode-signs one Windows file in place:  scripts/authenticode-sign.sh <file>
#
# scripts/release.sh signs tallyfox.exe and the installer with it, and makensis
# runs it on the uninstaller before packing it into the installer
# (packaging/windows/installer.nsi, !uninstfinalize), so all three carry the
# same signature. Environment, as release.sh takes it:
#   TALLYFOX_SIGN_PKCS12          the PKCS#12 code-signing certificate
#   TALLYFOX_SIGN_PASSWORD        its password
#   TALLYFOX_SIGN_TIMESTAMP_URL   optional: the RFC 3161 timestamp server
#   TALLYFOX_SIGN_TIME            optional: the signing time recorded in the signature
#                                 (Unix time; default now). Two signings of one file
#                                 with one certificate and one time are identical,
#                                 which a reproducibility check needs.
set -euo pipefail

die() {
  echo "authenticode-sign: $*" >&2
  exit 1
}

[ $# -eq 1 ] || die "usage: scripts/authenticode-sign.sh <file>"
file="$1"
[ -f "$file" ] || die "no such file: $file"
pfx="${TALLYFOX_SIGN_PKCS12:-}"
[ -n "$pfx" ] && [ -f "$pfx" ] || die "TALLYFOX_SIGN_PKCS12 does not name a certificate file"
[ -n "${TALLYFOX_SIGN_PASSWORD+set}" ] || die "TALLYFOX_SIGN_PASSWORD is not set"
command -v osslsigncode >/dev/null || die "missing tool: osslsigncode (scripts/install-windows-deps.sh)"
time_option=()
if [ -n "${TALLYFOX_SIGN_TIME:-}" ]; then
  [[ "$TALLYFOX_SIGN_TIME" =~ ^[0-9]+$ ]] || die "TALLYFOX_SIGN_TIME must be a Unix time, not '$TALLYFOX_SIGN_TIME'"
  time_option=(-time "$TALLYFOX_SIGN_TIME")
fi
ts=()
[ -z "${TALLYFOX_SIGN_TIMESTAMP_URL:-}" ] || ts=(-ts "$TALLYFOX_SIGN_TIMESTAMP_URL")

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
url="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["projectUrl"])' "$here/packaging/release.json")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The password reaches osslsigncode through a file only we can read, never its
# command line, where every user of the machine could see it.
(umask 077 && printf '%s' "$TALLYFOX_SIGN_PASSWORD" >"$work/pass")
osslsigncode sign -pkcs12 "$pfx" -readpass "$work/pass" -h sha256 -n "Tallyfox" -i "$url" \
  "${time_option[@]}" "${ts[@]}" -in "$file" -out "$work/signed" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; die "signing $(basename "$file") failed"; }
# In place: the same file, its permissions kept.
cat "$work/signed" >"$file"
