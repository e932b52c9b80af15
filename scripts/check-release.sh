#!/usr/bin/env bash
# Checks scripts/release.sh as a maintainer would use it, in throw-away clones of
# the current commit, with a throw-away minisign key and code-signing certificate:
#
#   scripts/check-release.sh sign [version]     (default 9.0.0)
#     one release, signed; then: minisign -V accepts every package with the public
#     key compiled into the program, osslsigncode verify accepts the signed
#     installer, program and uninstaller, latest.json lists both platforms with
#     the files' sizes and signatures, SHA256SUMS holds; and the release folder,
#     served on loopback, updates an installed earlier version: on Linux the
#     test build of update_e2e (TALLYFOX_E2E_DIST), on Windows under wine an
#     earlier version of the same commit installed by its own installer
#     (tests/windows/wine_installer_test.py release).
#
#   scripts/check-release.sh compare [version]
#     two releases of the same commit from clean build folders without ccache
#     (TALLYFOX_CHECK_CCACHE=1: with it, comparing only link and packaging),
#     unsigned; compares the installer, tallyfox.exe (before signing) and the
#     Linux program byte for byte and names any differing byte ranges.
#
#   scripts/check-release.sh full [version]
#     both in one: the two releases of compare, each signed with the same
#     certificate and signing time, compared byte for byte (the signed files
#     too), then every check of sign on the first.
#
# Needs the normal builds: build/release (its update end-to-end test and the key
# pair that test's program builds trust, which signs the release here) and, for
# sign and full, build/windows (the stand-in WebView2 runtime and the program
# driver of its tests: targets webview2_standin windows_program_driver).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-}"
version="${2:-9.0.0}"
case "$mode" in sign | compare | full) ;; *) echo "usage: scripts/check-release.sh sign|compare|full [version]" >&2; exit 64 ;; esac

build="$here/build/release"
key="$build/tests/update/e2e-test-key.sec"
[ -f "$key" ] || { echo "no $key: build the release preset (target tallyfox_update_e2e) first" >&2; exit 1; }
pubkey="$(base64 -w0 "$build/tests/update/e2e-test-key.pub")"
port="$(sed -n 's/^TALLYFOX_UPDATE_E2E_PORT:STRING=//p' "$build/CMakeCache.txt")"

work="$(mktemp -d /tmp/tallyfox-release-check.XXXXXX)"
echo "check-release: working in $work"

clone() {  # <folder>: the current commit, with a changelog entry for $version
  git clone -q "$here" "$1"
  (
    cd "$1"
    git config user.email release-check@example.invalid
    git config user.name "release check"
    if ! grep -q "^## $version\$" CHANGELOG.md; then
      python3 - "$version" <<'EOF'
import sys
v = sys.argv[1]
text = open("CHANGELOG.md", encoding="utf-8").read()
at = text.index("\n## ") + 1
text = text[:at] + f"## {v}\n\n- 发布检查用的版本\n- 第二行说明\n\n" + text[at:]
open("CHANGELOG.md", "w", encoding="utf-8").write(text)
EOF
      git commit -q -am "changelog: $version"
    fi
    (cd ui && npm ci --offline --no-audit --no-fund >/dev/null 2>&1 || npm ci --no-audit --no-fund >/dev/null)
  )
}

release() {  # <clone> [extra environment...]
  local dir="$1"
  shift
  (cd "$dir" && env TALLYFOX_MINISIGN_KEY="$key" TALLYFOX_UPDATE_PUBKEY="$pubkey" \
    TALLYFOX_RELEASE_LOOPBACK_TEST=1 TALLYFOX_RELEASE_FEED_URLS="http://127.0.0.1:$port/latest.json" \
    TALLYFOX_RELEASE_DOWNLOAD_URLS="http://127.0.0.1:$port" TALLYFOX_RELEASE_DATE=2026-12-14T00:00:00Z "$@" \
    bash scripts/release.sh "$version")
}

windows="$here/build/windows"
standin="$windows/tests/windows/standin/EmbeddedBrowserWebView.dll"
driver="$windows/tests/windows/windows_program_driver.exe"
if [ "$mode" != compare ]; then
  for file in "$standin" "$driver"; do
    [ -f "$file" ] || { echo "no $file: build the windows preset (targets webview2_standin windows_program_driver) first" >&2; exit 1; }
  done
  command -v wine >/dev/null || { echo "no wine (scripts/install-windows-deps.sh)" >&2; exit 1; }
fi

certificate() {  # a throw-away code-signing certificate in $work, its password in $password
  password="check-$RANDOM-$RANDOM"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/cs.key" -out "$work/cs.pem" -days 2 \
    -subj "/CN=Tallyfox release check" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  openssl pkcs12 -export -inkey "$work/cs.key" -in "$work/cs.pem" -out "$work/cs.p12" -passout "pass:$password"
}

failed=0
check() {  # <what> <command...>
  local what="$1"
  shift
  if "$@" >"$work/check.log" 2>&1; then
    echo "  ok    $what"
  else
    echo "  FAIL  $what"
    sed 's/^/        /' "$work/check.log"
    failed=1
  fi
}

# The Windows update under wine: an earlier version of the same commit, built in
# the clone's release build folder (only its identity differs: the lower
# version, this check's feed on loopback, and leave to fetch over http there; it
# trusts the release's key as the release does), is installed by its own
# installer and updates itself from the release folder served as it is.
windows_update() {  # <clone>
  local clone="$1" tree="$1/build/release-dist/windows" dist="$1/dist/$version" previous
  previous="$(python3 -c 'import sys
major, minor, patch = map(int, sys.argv[1].split("."))
print(f"{major}.{minor}.{patch - 1}" if patch else f"{major}.{minor - 1}.99" if minor else f"{major - 1}.99.99")' "$version")"
  [[ "$previous" != *-* ]] || { echo "  FAIL  no earlier version than $version to update from"; failed=1; return; }
  sed -i "s/^project(tallyfox VERSION [0-9.]* /project(tallyfox VERSION $previous /" "$clone/CMakeLists.txt"
  if ! { cmake -S "$clone" -B "$tree" "-DTALLYFOX_UPDATE_ENDPOINTS=http://127.0.0.1:$port/latest.json" \
           -DTALLYFOX_UPDATE_ALLOW_HTTP=ON && cmake --build "$tree" --target installer -j"$(nproc)"; } \
         >"$work/previous-windows.log" 2>&1; then
    echo "  FAIL  building the earlier Windows version $previous"
    tail -30 "$work/previous-windows.log" | sed 's/^/        /'
    failed=1
    return
  fi
  echo "check-release: Windows: $previous, installed under wine, updates itself from $dist"
  check "the release updates an installed $previous under wine" \
    python3 "$here/tests/windows/wine_installer_test.py" release "$work/wine-release" "$(command -v wine)" \
    "$standin" "$driver" "$tree/packaging/installer/tallyfox.exe" "$tree/tallyfox-setup-$previous.exe" \
    "$dist" "$clone/build/release-dist/stage/windows/tallyfox.exe" "$port"
  grep -E '^(release|updated|figures)' "$work/check.log" | sed 's/^/        /' || true
}

sign_checks() {  # <clone>: every check of a signed release
  local clone="$1" dist="$1/dist/$version"
  echo "check-release: checking the signed release in $dist"
  # The public key as the released program holds it, not as the script was told.
  # (a public-key file's base64 text starts with that of "untrusted comment:")
  compiled="$(grep -aoE 'dW50cnVzdGVkIGNvbW1lbnQ6[A-Za-z0-9+/]{126}[A-Za-z0-9+/=]{2}' "$dist/tallyfox-$version-linux-x86_64" | head -1 || true)"
  check "the released Linux program holds the test public key" test "$compiled" = "$pubkey"
  printf '%s' "$compiled" | base64 -d >"$work/compiled.pub"
  for file in "tallyfox-setup-$version.exe" "tallyfox-$version-linux-x86_64" "tallyfox-$version-linux-x86_64.tar.gz"; do
    check "minisign -V $file" minisign -V -p "$work/compiled.pub" -m "$dist/$file" -x "$dist/$file.minisig"
    check "trusted comment of $file" grep -qx "trusted comment: tallyfox version:$version file:$file" "$dist/$file.minisig"
  done
  check "osslsigncode verify the installer" osslsigncode verify -CAfile "$work/cs.pem" -in "$dist/tallyfox-setup-$version.exe"
  check "osslsigncode verify tallyfox.exe" osslsigncode verify -CAfile "$work/cs.pem" \
    -in "$clone/build/release-dist/stage/windows/tallyfox.exe"
  check "SHA256SUMS" bash -c "cd '$dist' && sha256sum -c --quiet SHA256SUMS"
  check "latest.json: both platforms, sizes and signatures of the files" python3 - "$dist" "$version" <<'EOF'
import base64, json, os, sys
dist, version = sys.argv[1:]
doc = json.load(open(os.path.join(dist, "latest.json"), encoding="utf-8"))
assert doc["version"] == version, doc["version"]
assert doc["notes"].startswith("- "), doc["notes"]
assert doc["pub_date"] == "2026-12-14T00:00:00Z"
assert sorted(doc["platforms"]) == ["linux-x86_64", "windows-x86_64"], doc["platforms"].keys()
for name, entry in doc["platforms"].items():
    file = entry["url"].rsplit("/", 1)[1]
    path = os.path.join(dist, file)
    assert entry["size"] == os.path.getsize(path), (name, entry["size"])
    assert base64.b64decode(entry["signature"]) == open(path + ".minisig", "rb").read(), name
print(json.dumps({k: v["url"] for k, v in doc["platforms"].items()}))
EOF
  echo "check-release: Linux: the release folder served on loopback updates the installed test build"
  check "update_e2e from $dist" env TALLYFOX_E2E_DIST="$dist" GTEST_FILTER='*InstallsAReleaseFolderServedAsItIs*' \
    ctest --test-dir "$build" -R '^update_e2e$' --output-on-failure
  windows_update "$clone"
  # The uninstaller as an install wrote it, out of the signed installer.
  check "osslsigncode verify the uninstaller the installer writes" \
    osslsigncode verify -CAfile "$work/cs.pem" -in "$work/wine-release/uninstall.exe"
  ls -l "$dist"
}

differ=0
compare() {  # <what> <file a> <file b>
  if cmp -s "$2" "$3"; then
    echo "  identical  $1 ($(stat -c %s "$2") bytes, sha256 $(sha256sum "$2" | cut -c1-16)…)"
  else
    differ=1
    echo "  DIFFERENT  $1: byte ranges (offset, length):"
    cmp -l "$2" "$3" | awk 'NR==1{s=$1;p=$1;next} $1==p+1{p=$1;next} {printf "    %d +%d\n", s-1, p-s+1; s=$1; p=$1} END{if(NR) printf "    %d +%d\n", s-1, p-s+1}' | head -40
  fi
}

if [ "$mode" = sign ]; then
  if [ -n "${TALLYFOX_CHECK_REUSE:-}" ]; then
    # Only the checks, on the release and certificate of an earlier run.
    rm -rf "$work"
    work="$TALLYFOX_CHECK_REUSE"
  else
    certificate
    clone "$work/a"
    start=$(date +%s)
    release "$work/a" TALLYFOX_RELEASE_CCACHE=1 TALLYFOX_SIGN_PKCS12="$work/cs.p12" TALLYFOX_SIGN_PASSWORD="$password"
    echo "check-release: release.sh took $(($(date +%s) - start)) s"
  fi
  sign_checks "$work/a"
  exit $failed
fi

# compare and full: the same commit twice, from scratch, no compiler cache;
# full signs both with one certificate and one signing time.
if [ "$mode" = full ] && [ -n "${TALLYFOX_CHECK_REUSE:-}" ]; then
  # Only the comparison and the checks, on the releases of an earlier run.
  rm -rf "$work"
  work="$TALLYFOX_CHECK_REUSE"
else
  clone "$work/a"
  (cd "$work/a" &&
    sed -i "s/^project(tallyfox VERSION [0-9.]* /project(tallyfox VERSION $version /" CMakeLists.txt &&
    git commit -q -am "release $version")
  git clone -q "$work/a" "$work/b"
  (cd "$work/b/ui" && npm ci --offline --no-audit --no-fund >/dev/null 2>&1 || npm ci --no-audit --no-fund >/dev/null)
  signing=()
  if [ "$mode" = full ]; then
    certificate
    signing=(TALLYFOX_SIGN_PKCS12="$work/cs.p12" TALLYFOX_SIGN_PASSWORD="$password"
      TALLYFOX_SIGN_TIME="$(git -C "$work/a" log -1 --format=%ct)")
  fi
  for side in a b; do
    start=$(date +%s)
    # TALLYFOX_CHECK_CCACHE=1: objects may come from the compiler cache (quicker;
    # then only linking, stripping and packaging are compared, not the compiler).
    if [ "${TALLYFOX_CHECK_CCACHE:-}" = 1 ]; then cache=(TALLYFOX_RELEASE_CCACHE=1); else cache=(CCACHE_DISABLE=1); fi
    release "$work/$side" "${cache[@]}" "${signing[@]}" >"$work/release-$side.log" 2>&1 ||
      { tail -30 "$work/release-$side.log"; exit 1; }
    echo "check-release: clean release build $side took $(($(date +%s) - start)) s"
  done
fi
echo "check-release: comparing $work/a and $work/b"
compare "tallyfox-setup-$version.exe" "$work/a/dist/$version/tallyfox-setup-$version.exe" "$work/b/dist/$version/tallyfox-setup-$version.exe"
compare "tallyfox.exe (stripped, before signing)" "$work/a/build/release-dist/tallyfox.exe.unsigned" "$work/b/build/release-dist/tallyfox.exe.unsigned"
if [ "$mode" = full ]; then
  compare "tallyfox.exe (signed)" "$work/a/build/release-dist/stage/windows/tallyfox.exe" "$work/b/build/release-dist/stage/windows/tallyfox.exe"
fi
compare "Linux program" "$work/a/dist/$version/tallyfox-$version-linux-x86_64" "$work/b/dist/$version/tallyfox-$version-linux-x86_64"
compare "Linux archive" "$work/a/dist/$version/tallyfox-$version-linux-x86_64.tar.gz" "$work/b/dist/$version/tallyfox-$version-linux-x86_64.tar.gz"
compare "Linux program before stripping" "$work/a/build/release-dist/linux/src/app/tallyfox" "$work/b/build/release-dist/linux/src/app/tallyfox"
if [ "$mode" = full ]; then
  sign_checks "$work/a"
fi
exit $((differ | failed))
