#!/usr/bin/env bash
# Prepares the Windows cross-build on Debian 12: installs the tools Debian ships
# (mingw-w64 with the posix thread model, wine, NSIS), then builds the libraries
# Debian has no Windows build of from Debian's own source packages, at the versions
# pinned in cmake/windows-deps.lock, static, for x86_64-w64-mingw32.
#
# Each library lands in $TALLYFOX_WINDOWS_DEPS/<package>-<version>/ (default
# /var/cache/tallyfox-windows-deps, outside every work tree so all checkouts share
# it). A library whose folder holds a stamp of the same recipe is not built again.
# The source packages are fetched through an apt configuration of our own inside the
# cache folder; the machine's apt configuration and lists stay as they were.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

host=x86_64-w64-mingw32
cache="${TALLYFOX_WINDOWS_DEPS:-/var/cache/tallyfox-windows-deps}"
lock="$here/cmake/windows-deps.lock"
jobs="${JOBS:-$(nproc)}"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

install_tools() {
  local packages=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    wine wine64 nsis minisign osslsigncode
    googletest libboost-json1.81-dev libasio-dev
    dpkg-dev autoconf automake libtool cmake ninja-build make pkg-config xz-utils
  )
  local missing=() p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# --- source packages -------------------------------------------------------

aptdir="$cache/apt"
aptopts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
  -o "Dir::State::Lists=$aptdir/lists"
  -o "Dir::Cache=$aptdir/cache"
  -o "APT::Sandbox::User=root"
  -o "Debug::NoLocking=true"
)

# The machine's own entries, turned into source entries, in a folder only our apt
# calls read. Disabled files (not ending in .list/.sources) are left out as apt does.
write_source_entries() {
  local parts="$aptdir/sources.list.d" f
  rm -rf "$parts"
  mkdir -p "$parts" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$parts/machine.list"
  fi
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$parts/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$parts/$(basename "$f")"
  done
}

sources_ready=0
refresh_source_lists() {
  [ "$sources_ready" = 1 ] && return
  write_source_entries
  # A third-party entry may have no source index; what matters is that the
  # package we ask for is found below, which fails loudly when it is not.
  apt-get "${aptopts[@]}" -qq update || echo "warning: some source indexes could not be fetched" >&2
  sources_ready=1
}

# fetch_source PACKAGE VERSION DIR: unpacks the Debian source package, with
# Debian's patches applied, into DIR.
fetch_source() {
  local package="$1" version="$2" dir="$3" work
  refresh_source_lists
  work="$(dirname "$dir")/download"
  rm -rf "$work" "$dir"
  mkdir -p "$work"
  # apt checks every file against the signed index; dpkg-source then only unpacks.
  (cd "$work" && apt-get "${aptopts[@]}" -qq source --download-only "$package=$version")
  dpkg-source --no-check -x "$work/${package}_${version#*:}.dsc" "$dir" > /dev/null
  rm -rf "$work"
}

# --- recipes ------------------------------------------------------------------
# Each takes SOURCE_DIR PREFIX and runs inside SOURCE_DIR.

toolchain_env() {
  export CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" RANLIB="$host-ranlib"
  export RC="$host-windres" STRIP="$host-strip"
}

build_libsodium() {
  local prefix="$2"
  toolchain_env
  # Debian's source is the upstream repository without generated files, as Debian
  # itself builds it (autoreconf first).
  autoreconf -fi > autoreconf.log 2>&1
  ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
    --disable-dependency-tracking --disable-debug CFLAGS="-O2" > configure.log
  make -j"$jobs" -C src > build.log
  make -C src install > install.log
}

build_openssl() {
  local prefix="$2"
  toolchain_env
  # Only the libraries and their headers: no command-line tool, tests or manuals.
  ./Configure mingw64 no-shared no-tests --prefix="$prefix" --libdir=lib \
    --openssldir="$prefix/ssl" > configure.log
  make -j"$jobs" build_libs > build.log
  make install_dev > install.log
}

build_curl() {
  local prefix="$2"
  local roots="/usr/$host" tls=(-DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF)
  if [ -n "${built[openssl]:-}" ]; then
    roots="$roots;${built[openssl]}"
    tls=(-DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_USE_STATIC_LIBS=ON
         -DOPENSSL_ROOT_DIR="${built[openssl]}")
  fi
  # The client's endpoint and the update feed speak HTTPS only; everything else
  # libcurl can do is left out, and so are the libraries it would pull in. No
  # built-in CA file or folder: a path of the build machine means nothing on
  # Windows; the program names its roots (or the system's store) itself.
  cmake -S . -B build -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER="$host-gcc-posix" -DCMAKE_RC_COMPILER="$host-windres" \
    -DCMAKE_FIND_ROOT_PATH="$roots" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    "${tls[@]}" \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON \
    -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_KERBEROS_AUTH=ON \
    -DCURL_DISABLE_NEGOTIATE_AUTH=ON -DENABLE_MANUAL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    > configure.log
  cmake --build build -j"$jobs" > build.log
  cmake --install build > install.log
}

# --- driver -------------------------------------------------------------------

# What a build depends on: its pin and every pin before it (a later library may
# be built against an earlier one), its recipe and the compiler.
recipe_stamp() {
  local package="$1" version="$2"
  { printf '%s\n' "${done_pins[@]}"; echo "$package $version"; declare -f toolchain_env "build_$package"; "$host-gcc-posix" --version | head -1; } |
    sha256sum | cut -d' ' -f1
}

build_one() {
  local package="$1" version="$2"
  local dest="$cache/$package-$version" stamp
  stamp="$(recipe_stamp "$package" "$version")"
  if [ -f "$dest/.tallyfox-stamp" ] && [ "$(cat "$dest/.tallyfox-stamp")" = "$stamp" ]; then
    echo "$package $version: built already ($dest)"
    built[$package]="$dest"
    return
  fi
  declare -F "build_$package" > /dev/null || { echo "no recipe for $package" >&2; exit 1; }
  echo "$package $version: building into $dest"
  local started=$SECONDS src="$cache/build/$package-$version/src"
  fetch_source "$package" "$version" "$src"
  rm -rf "$dest"
  # Not inside a condition, so that errexit stops the recipe at its first failure.
  trap 'echo "$package: build failed; logs in $src" >&2' ERR
  (cd "$src" && "build_$package" "$src" "$dest")
  trap - ERR
  echo "$stamp" > "$dest/.tallyfox-stamp"
  rm -rf "$cache/build/$package-$version"
  built[$package]="$dest"
  echo "$package $version: done in $((SECONDS - started)) s"
}

declare -A built=()  # package -> its folder, for the recipes that follow it
done_pins=()

main() {
  install_tools
  $SUDO mkdir -p "$cache"
  if [ -n "$SUDO" ]; then $SUDO chown "$(id -u):$(id -g)" "$cache"; fi
  local line pins=()
  # Read the pins first: the builds below must not read the lock file as their input.
  mapfile -t pins < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$lock")
  for line in "${pins[@]}"; do
    # shellcheck disable=SC2086  # "package version", split on purpose
    build_one $line
    done_pins+=("$line")
  done
}

main "$@"
