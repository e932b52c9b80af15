#!/usr/bin/env bash
# scripts/release.sh refuses a release whose addresses could never serve an
# update, and says which address and why, before it asks for anything else.
# Each case runs the real script in a copy of its folder layout with its own
# packaging/release.json and environment.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# <name> <release.json> <expected stderr text> [VAR=value...]
case_() {
  local name="$1" settings="$2" expected="$3"
  shift 3
  local tree="$work/$name"
  mkdir -p "$tree/scripts" "$tree/packaging"
  cp "$here/scripts/release.sh" "$tree/scripts/"
  printf '%s\n' "$settings" >"$tree/packaging/release.json"
  # Outside any repository; no signing key, so a release that passes the
  # address checks stops at the key.
  local output status
  output="$(cd "$tree" && env -u TALLYFOX_MINISIGN_KEY -u TALLYFOX_RELEASE_FEED_URLS \
    -u TALLYFOX_RELEASE_DOWNLOAD_URLS -u TALLYFOX_RELEASE_LOOPBACK_TEST -u TALLYFOX_RELEASE_BASE_URL \
    GIT_CEILING_DIRECTORIES="$work" "$@" bash scripts/release.sh 1.2.3 2>&1)"
  status=$?
  if [ "$status" -ne 0 ] && [[ "$output" == *"$expected"* ]]; then
    echo "ok    $name"
  else
    echo "FAIL  $name: exit $status, expected \"$expected\" in:"
    printf '%s\n' "$output" | sed 's/^/        /'
    failed=1
  fi
}

good='{"projectUrl": "https://tallyfox.quillon.net",
  "feedUrls": ["https://quillon.net/tallyfox/latest.json", "https://cn.quillon.net/tallyfox/latest.json"],
  "downloadBaseUrls": ["https://quillon.net/tallyfox/v{version}", "https://cn.quillon.net/tallyfox/v{version}"]}'
tree_settings="$(cat "$here/packaging/release.json")"
no_key="no signing key"

case_ the-trees-placeholders "$tree_settings" \
  "the feed address is a placeholder on a reserved name (tallyfox.quillon.example)"
case_ real-addresses "$good" "$no_key"
case_ no-feed-address '{"projectUrl": "https://tallyfox.quillon.net", "downloadBaseUrls": ["https://quillon.net/v{version}"]}' \
  "no feed address: set TALLYFOX_RELEASE_FEED_URLS or feedUrls in packaging/release.json"
case_ empty-feed-list "$good" "no feed address" TALLYFOX_RELEASE_FEED_URLS=
case_ no-download-address '{"projectUrl": "https://tallyfox.quillon.net", "feedUrls": ["https://quillon.net/latest.json"]}' \
  "no download address"
case_ no-project-address '{"feedUrls": ["https://quillon.net/latest.json"], "downloadBaseUrls": ["https://quillon.net/v{version}"]}' \
  "no project address"
case_ http-feed "$good" "the feed address is not an https address: http://quillon.net/latest.json" \
  "TALLYFOX_RELEASE_FEED_URLS=https://cn.quillon.net/latest.json http://quillon.net/latest.json"
case_ http-download "$good" "the download address is not an https address: http://cn.quillon.net/v1.2.3" \
  "TALLYFOX_RELEASE_DOWNLOAD_URLS=https://quillon.net/v{version} http://cn.quillon.net/v{version}"
case_ example-mirror "$good" "the download address is a placeholder on a reserved name (mirror.example)" \
  "TALLYFOX_RELEASE_DOWNLOAD_URLS=https://quillon.net/v{version} https://mirror.example/v{version}"
case_ example-com-feed "$good" "placeholder on a reserved name (www.example.com)" \
  "TALLYFOX_RELEASE_FEED_URLS=https://www.example.com/latest.json"
case_ invalid-feed "$good" "placeholder on a reserved name (feed.invalid)" \
  "TALLYFOX_RELEASE_FEED_URLS=https://feed.invalid/latest.json"
case_ loopback-feed "$good" "the feed address does not name a public host: https://127.0.0.1/latest.json" \
  "TALLYFOX_RELEASE_FEED_URLS=https://127.0.0.1/latest.json"
case_ example-project '{"projectUrl": "https://tallyfox.quillon.example",
  "feedUrls": ["https://quillon.net/latest.json"], "downloadBaseUrls": ["https://quillon.net/v{version}"]}' \
  "the project address (projectUrl in packaging/release.json) is a placeholder"
case_ the-old-variable "$good" "TALLYFOX_RELEASE_BASE_URL is no longer read" \
  TALLYFOX_RELEASE_BASE_URL=https://quillon.net/v1.2.3
# A test release may use loopback http, and only that.
case_ loopback-test-release "$tree_settings" "$no_key" TALLYFOX_RELEASE_LOOPBACK_TEST=1 \
  TALLYFOX_RELEASE_FEED_URLS=http://127.0.0.1:4000/latest.json TALLYFOX_RELEASE_DOWNLOAD_URLS=http://127.0.0.1:4000
case_ loopback-test-release-elsewhere "$good" "the feed address is not an https address: http://10.0.0.1/latest.json" \
  TALLYFOX_RELEASE_LOOPBACK_TEST=1 TALLYFOX_RELEASE_FEED_URLS=http://10.0.0.1/latest.json
exit $failed
