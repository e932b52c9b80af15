#!/usr/bin/env bash
# Makes a release from a clean tree:  scripts/release.sh <version>
#
# Sets the version in CMakeLists.txt (its one place; committed as "release
# <version>" when it changes), builds the Linux and Windows programs in release
# form from clean build folders, and writes dist/<version>/:
#   tallyfox-setup-<version>.exe            the Windows installer
#   tallyfox-<version>-linux-x86_64.tar.gz  the Linux program with its desktop entry and icon
#   tallyfox-<version>-linux-x86_64         the Linux program alone: what the program's
#                                           self-update installs on Linux
#   *.minisig                               their minisign signatures; the trusted comment
#                                           names the version and the file
#   latest.json                             the release feed (both platforms, the version,
#                                           the notes of CHANGELOG.md's entry, the date)
#   SHA256SUMS                              SHA-256 of every file above
#
# Environment:
#   TALLYFOX_MINISIGN_KEY         required: the minisign secret key. Never inside the tree.
#   TALLYFOX_UPDATE_PUBKEY        the base64 public-key text the programs trust; default the
#                                 tree's (src/app/program.cmake). The secret key must match it.
#   TALLYFOX_SIGN_PKCS12          optional: a PKCS#12 code-signing certificate; tallyfox.exe, the
#   TALLYFOX_SIGN_PASSWORD          uninstaller and the installer are then Authenticode-signed
#   TALLYFOX_SIGN_TIMESTAMP_URL     (osslsigncode, scripts/authenticode-sign.sh), timestamped by
#                                   this RFC 3161 server when it is given
#   TALLYFOX_SIGN_TIME            optional: the signing time the signatures record (Unix time;
#                                 default now); fixed, two signed builds can be compared
#   TALLYFOX_RELEASE_FEED_URLS    the feed addresses the programs ask, in order (space-
#                                 separated); default feedUrls of packaging/release.json
#   TALLYFOX_RELEASE_DOWNLOAD_URLS the addresses the files are published under, in order
#                                 (space-separated, "{version}" is replaced): the first
#                                 is each package's "url" in latest.json, the others its
#                                 "mirrors"; default downloadBaseUrls of packaging/release.json
#   TALLYFOX_RELEASE_LOOPBACK_TEST=1  a test release (scripts/check-release.sh): the
#                                 addresses may be plain http on 127.0.0.1, the project
#                                 address a placeholder. Never publish one.
#
# Every feed and download address, and projectUrl of packaging/release.json, must be
# a real https address: a missing one, one on a reserved placeholder name (.example,
# .invalid, .test, .localhost) or one that is not https stops the release, named.
#   TALLYFOX_RELEASE_DATE         the feed's pub_date; default now (UTC, RFC 3339)
#   TALLYFOX_RELEASE_BUILD_DIR    the build folders' parent; default build/release-dist
#   TALLYFOX_RELEASE_CCACHE=1     compile through ccache (faster; not for reproducibility checks)
set -euo pipefail

die() {
  echo "release: $*" >&2
  exit 1
}

[ $# -eq 1 ] || die "usage: scripts/release.sh <version>   (MAJOR.MINOR.PATCH)"
version="$1"
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] ||
  die "the version must be MAJOR.MINOR.PATCH, not '$version'"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# --- the addresses: checked first, before anything else is asked for ------------

settings="$here/packaging/release.json"
[ -z "${TALLYFOX_RELEASE_BASE_URL+set}" ] ||
  die "TALLYFOX_RELEASE_BASE_URL is no longer read: set TALLYFOX_RELEASE_DOWNLOAD_URLS (one or more addresses)"
loopback_test="${TALLYFOX_RELEASE_LOOPBACK_TEST:-}"
setting() {  # <key>: a release.json value, a list one item a line
  python3 - "$settings" "$1" <<'EOF'
import json, sys
value = json.load(open(sys.argv[1], encoding="utf-8")).get(sys.argv[2])
for item in value if isinstance(value, list) else [] if value is None else [value]:
    print(item)
EOF
}
# <what> <address>: dies with the reason unless it is a real https address.
check_address() {
  local what="$1" address="$2" host
  if [ "$loopback_test" = 1 ] && [[ "$address" =~ ^http://127\.0\.0\.1(:[0-9]+)?(/[A-Za-z0-9._~/%+-]*)?$ ]]; then
    return 0
  fi
  [[ "$address" =~ ^https:// ]] || die "$what is not an https address: $address"
  [[ "$address" =~ ^https://([A-Za-z0-9.-]+)(:[0-9]+)?(/[A-Za-z0-9._~/%+-]*)?$ ]] ||
    die "$what is not a plain address: $address"
  host="${BASH_REMATCH[1],,}"
  host="${host%.}"
  case ".$host" in
    *.example | *.example.com | *.example.net | *.example.org | *.invalid | *.test | *.localhost | *.local)
      die "$what is a placeholder on a reserved name ($host), not a real address: $address" ;;
  esac
  [[ "$host" == *.* && ! "$host" =~ ^[0-9.]+$ ]] || die "$what does not name a public host: $address"
}

if [ -n "${TALLYFOX_RELEASE_FEED_URLS+set}" ]; then
  read -r -a feed_urls <<<"$TALLYFOX_RELEASE_FEED_URLS"
else
  mapfile -t feed_urls < <(setting feedUrls)
fi
[ "${#feed_urls[@]}" -gt 0 ] ||
  die "no feed address: set TALLYFOX_RELEASE_FEED_URLS or feedUrls in packaging/release.json"
for url in "${feed_urls[@]}"; do check_address "the feed address" "$url"; done

if [ -n "${TALLYFOX_RELEASE_DOWNLOAD_URLS+set}" ]; then
  read -r -a download_urls <<<"$TALLYFOX_RELEASE_DOWNLOAD_URLS"
else
  mapfile -t download_urls < <(setting downloadBaseUrls)
fi
[ "${#download_urls[@]}" -gt 0 ] ||
  die "no download address: set TALLYFOX_RELEASE_DOWNLOAD_URLS or downloadBaseUrls in packaging/release.json"
for i in "${!download_urls[@]}"; do
  url="${download_urls[$i]//\{version\}/$version}"
  download_urls[$i]="${url%/}"
  check_address "the download address" "${download_urls[$i]}"
done

project_url="$(setting projectUrl)"
[ -n "$project_url" ] || die "no project address: set projectUrl in packaging/release.json"
if [ "$loopback_test" = 1 ]; then
  echo "release: TALLYFOX_RELEASE_LOOPBACK_TEST=1: a test release, never publish it" >&2
else
  check_address "the project address (projectUrl in packaging/release.json)" "$project_url"
fi

# --- what must hold before anything is built -------------------------------

[ -z "$(git status --porcelain)" ] || die "the tree is not clean (git status): commit or stash first"

key="${TALLYFOX_MINISIGN_KEY:-}"
[ -n "$key" ] || die "no signing key: set TALLYFOX_MINISIGN_KEY to the path of the minisign secret key"
[ -f "$key" ] || die "TALLYFOX_MINISIGN_KEY: no such file: $key"
key="$(realpath "$key")"
case "$key/" in
  "$here"/*) die "the secret key $key is inside the source tree; keep it outside" ;;
esac

for tool in minisign cmake ninja python3 sha256sum tar gzip strip makensis x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || die "missing tool: $tool (scripts/install-deps.sh, scripts/install-windows-deps.sh)"
done

[ -d ui/node_modules ] || die "ui/node_modules is missing: run scripts/install-deps.sh first"

notes="$(python3 - "$version" <<'EOF'
import re, sys
version = sys.argv[1]
text = open("CHANGELOG.md", encoding="utf-8").read()
m = re.search(r"^## +" + re.escape(version) + r"(?:[ \t][^\n]*)?\n(.*?)(?=^## |\Z)", text, re.M | re.S)
print(m.group(1).strip() if m else "", end="")
EOF
)"
[ -n "$notes" ] || die "CHANGELOG.md has no entry '## $version' with the release's notes"

pfx=""
cert="${TALLYFOX_SIGN_PKCS12:-}"
if [ -n "$cert" ]; then
  [ -f "$cert" ] || die "TALLYFOX_SIGN_PKCS12: no such file: $cert"
  command -v osslsigncode >/dev/null || die "missing tool: osslsigncode (scripts/install-windows-deps.sh)"
  [ -n "${TALLYFOX_SIGN_PASSWORD+set}" ] || die "TALLYFOX_SIGN_PKCS12 is set but TALLYFOX_SIGN_PASSWORD is not"
  pfx="$(realpath "$cert")"
fi

out="$here/dist/$version"
[ ! -e "$out" ] || die "$out exists already; remove it to make this release again"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# --- the version, in its one place ------------------------------------------

current="$(sed -n 's/^project(tallyfox VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ -n "$current" ] || die "CMakeLists.txt: no 'project(tallyfox VERSION ...)' line"
if [ "$current" != "$version" ]; then
  sed -i "s/^project(tallyfox VERSION $current /project(tallyfox VERSION $version /" CMakeLists.txt
  git add CMakeLists.txt
  git commit -q -m "release $version"
  echo "release: version $current -> $version, committed as $(git rev-parse --short HEAD)"
fi
commit="$(git rev-parse HEAD)"
# Every time stamp a tool writes is the commit's.
export SOURCE_DATE_EPOCH="$(git log -1 --format=%ct HEAD)"
export TZ=UTC LC_ALL=C.UTF-8

# --- builds ---------------------------------------------------------------------

builds="${TALLYFOX_RELEASE_BUILD_DIR:-$here/build/release-dist}"
common=(-DTALLYFOX_BUILD_TESTS=OFF -DTALLYFOX_REPRODUCIBLE=ON
  "-DTALLYFOX_UPDATE_ENDPOINTS=$(IFS=';'; echo "${feed_urls[*]}")")
[ "$loopback_test" != 1 ] || common+=(-DTALLYFOX_UPDATE_ALLOW_HTTP=ON)
[ -z "${TALLYFOX_UPDATE_PUBKEY:-}" ] || common+=("-DTALLYFOX_UPDATE_PUBKEY=$TALLYFOX_UPDATE_PUBKEY")
if [ "${TALLYFOX_RELEASE_CCACHE:-}" = 1 ]; then
  common+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
rm -rf "$builds/linux" "$builds/windows"
cmake --preset release -B "$builds/linux" "${common[@]}" >"$work/configure-linux.log" ||
  { cat "$work/configure-linux.log" >&2; die "configuring the Linux build failed"; }

# The key that signs must be the key the programs trust, or no installed copy
# would ever accept this release.
pubkey="$(sed -n 's/^TALLYFOX_UPDATE_PUBKEY:STRING=//p' "$builds/linux/CMakeCache.txt")"
printf '%s' "$pubkey" | base64 -d >"$work/trusted.pub" 2>/dev/null || die "the trusted public key is not base64"
minisign -R -s "$key" -p "$work/signing.pub" >/dev/null || die "cannot read the public key of $key"
[ "$(sed -n 2p "$work/trusted.pub")" = "$(sed -n 2p "$work/signing.pub")" ] ||
  die "the secret key does not belong to the public key the programs trust (TALLYFOX_UPDATE_PUBKEY)"

echo "release: building Linux in $builds/linux"
cmake --build "$builds/linux" --target tallyfox -j"$(nproc)" >"$work/build-linux.log" ||
  { tail -40 "$work/build-linux.log" >&2; die "the Linux build failed"; }

echo "release: building Windows in $builds/windows"
cmake --preset windows -B "$builds/windows" "${common[@]}" >"$work/configure-windows.log" ||
  { cat "$work/configure-windows.log" >&2; die "configuring the Windows build failed (scripts/install-windows-deps.sh)"; }
cmake --build "$builds/windows" --target tallyfox -j"$(nproc)" >"$work/build-windows.log" ||
  { tail -40 "$work/build-windows.log" >&2; die "the Windows build failed"; }

# --- packages ---------------------------------------------------------------------

mkdir -p "$out"
stage="$builds/stage"
rm -rf "$stage"
mkdir -p "$stage/linux/tallyfox-$version" "$stage/windows"

authenticode() {  # <file>: signs it in place when a certificate was given
  [ -n "$pfx" ] || return 0
  TALLYFOX_SIGN_PKCS12="$pfx" bash "$here/scripts/authenticode-sign.sh" "$1" ||
    die "Authenticode signing of $(basename "$1") failed"
}

# Linux: the program without its debugging information, alone and in the archive.
linux_program="tallyfox-$version-linux-x86_64"
strip --strip-all -o "$stage/linux/tallyfox-$version/tallyfox" "$builds/linux/src/app/tallyfox"
cp packaging/linux/com.quillon.tallyfox.desktop "$stage/linux/tallyfox-$version/"
cp icons/icon.svg "$stage/linux/tallyfox-$version/com.quillon.tallyfox.svg"
chmod 0755 "$stage/linux/tallyfox-$version/tallyfox"
chmod 0644 "$stage/linux/tallyfox-$version/com.quillon.tallyfox."*
cp "$stage/linux/tallyfox-$version/tallyfox" "$out/$linux_program"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" --format=gnu \
  -C "$stage/linux" -cf - "tallyfox-$version" | gzip -9n >"$out/$linux_program.tar.gz"

# Windows: the stripped program, signed before it goes into the installer, then
# the installer, signed itself. NSIS keeps each file's time: the commit's.
windows_program="$stage/windows/tallyfox.exe"
x86_64-w64-mingw32-strip --strip-all -o "$windows_program" "$builds/windows/src/app/tallyfox.exe"
cp "$windows_program" "$builds/tallyfox.exe.unsigned"
installer="tallyfox-setup-$version.exe"
if [ -n "$pfx" ]; then
  authenticode "$windows_program"
  echo "release: tallyfox.exe Authenticode-signed${TALLYFOX_SIGN_TIMESTAMP_URL:+ and timestamped}"
else
  echo "release: no code-signing certificate (TALLYFOX_SIGN_PKCS12): tallyfox.exe, the uninstaller and the installer stay unsigned"
fi
touch -d "@$SOURCE_DATE_EPOCH" "$windows_program"
# With a certificate, makensis has the uninstaller signed before it packs it.
sign_uninstaller=()
[ -z "$pfx" ] || sign_uninstaller=(-DSIGN_UNINSTALLER="$here/scripts/authenticode-sign.sh")
TALLYFOX_SIGN_PKCS12="$pfx" makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPROGRAM="$windows_program" \
  -DOUTFILE="$out/$installer" -DICON="$here/icons/icon.ico" -DTEXTS="$builds/windows/installer/texts.nsh" \
  "${sign_uninstaller[@]}" "$here/packaging/windows/installer.nsi" \
  >"$work/makensis.log" 2>&1 || { cat "$work/makensis.log" >&2; die "makensis failed"; }
if [ -n "$pfx" ]; then
  authenticode "$out/$installer"
  echo "release: $installer and its uninstaller Authenticode-signed${TALLYFOX_SIGN_TIMESTAMP_URL:+ and timestamped}"
  [ -n "${TALLYFOX_SIGN_TIMESTAMP_URL:-}" ] ||
    echo "release: no TALLYFOX_SIGN_TIMESTAMP_URL: the signatures are not timestamped and end with the certificate"
fi

# --- signatures, feed, sums ------------------------------------------------------

for file in "$installer" "$linux_program" "$linux_program.tar.gz"; do
  # The trusted comment binds the file to this release: the program installs
  # it only as this version and under this name.
  minisign -S -s "$key" -m "$out/$file" -x "$out/$file.minisig" -t "tallyfox version:$version file:$file" \
    >/dev/null || die "minisign could not sign $file"
  minisign -V -q -p "$work/trusted.pub" -m "$out/$file" -x "$out/$file.minisig" >/dev/null ||
    die "the signature of $file does not verify with the trusted key"
done

NOTES="$notes" python3 - "$out" "$version" "$installer" "$linux_program" \
  "${TALLYFOX_RELEASE_DATE:-$(date -u +%Y-%m-%dT%H:%M:%SZ)}" "${download_urls[@]}" <<'EOF'
import base64, json, os, sys
out, version, installer, linux, date = sys.argv[1:6]
bases = sys.argv[6:]
def entry(name):
    path = os.path.join(out, name)
    with open(path + ".minisig", "rb") as sig:
        signature = base64.b64encode(sig.read()).decode()
    found = {"url": f"{bases[0]}/{name}", "signature": signature, "size": os.path.getsize(path)}
    if len(bases) > 1:
        # The same file elsewhere: the program tries these when "url" fails.
        found["mirrors"] = [f"{base}/{name}" for base in bases[1:]]
    return found
doc = {
    "version": version,
    "notes": os.environ["NOTES"],
    "pub_date": date,
    "platforms": {"linux-x86_64": entry(linux), "windows-x86_64": entry(installer)},
}
with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=2)
    f.write("\n")
EOF

(cd "$out" && sha256sum "$installer" "$installer.minisig" "$linux_program" "$linux_program.minisig" \
  "$linux_program.tar.gz" "$linux_program.tar.gz.minisig" latest.json >SHA256SUMS)

echo "release: $version from $commit in $out:"
(cd "$out" && ls -l)
echo "release: publish every file of $out under each download address:"
printf 'release:   %s/\n' "${download_urls[@]}"
echo "release: and latest.json, the same file, at each feed address:"
printf 'release:   %s\n' "${feed_urls[@]}"
