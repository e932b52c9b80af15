#!/usr/bin/env bash
# with_tls_servers.sh SIMULATOR WORKDIR COMMAND...
#
# Runs COMMAND (a Windows test under wine) against two HTTPS servers on loopback:
# - the game-client simulator (Linux build of tools/simulator), whose leaf names
#   IP:127.0.0.1 and DNS:localhost under a throw-away CA;
# - plain TLS servers with the real client's chain shape: a leaf naming
#   DNS:localhost and IP:127.0.0.1 under a self-signed X.509 v1 root, made here,
#   and one whose leaf, under the same root, names another host.
# Their ports, the simulator's password and the roots (as Windows paths) reach
# COMMAND through TALLYFOX_PROBE_* variables. Exit 77 (skipped) without a simulator.
set -euo pipefail
sim="$1" work="$2"
shift 2

if [ ! -x "$sim" ]; then
  echo "no game-client simulator at $sim: build tallyfox-sim with the release preset" >&2
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/sim"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
}
trap cleanup EXIT

# wait_for_line FILE PATTERN: the first line of FILE matching PATTERN, within 20 s.
wait_for_line() {
  local i line
  for i in $(seq 200); do
    line="$(grep -m1 -E "$2" "$1" 2> /dev/null || true)"
    if [ -n "$line" ]; then echo "$line"; return; fi
    sleep 0.1
  done
  echo "no line matching '$2' in $1:" >&2
  cat "$1" >&2
  exit 1
}

"$sim" --state-dir "$work/sim" --speed 0 > "$work/sim.out" 2> "$work/sim.err" &
pids+=($!)
ready="$(wait_for_line "$work/sim.out" '^\{"port"')"
sim_port="$(sed -E 's/.*"port":([0-9]+).*/\1/' <<< "$ready")"
sim_password="$(sed -E 's/.*"password":"([^"]*)".*/\1/' <<< "$ready")"

# The real client's shape: X.509 v1 root (no extensions at all), v3 leaf. A
# second leaf under the same root names another host only.
(
  cd "$work"
  openssl req -new -newkey rsa:2048 -nodes -keyout root.key -out root.csr \
    -subj "/O=Tallyfox test/CN=Test v1 root" 2> /dev/null
  openssl x509 -req -in root.csr -signkey root.key -out v1-root.pem -days 30 -sha256 2> /dev/null
  serial=2
  for leaf in leaf:DNS:localhost,IP:127.0.0.1 wrong-name:DNS:tallyfox.invalid; do
    name="${leaf%%:*}"
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$name.key" \
      -out "$name.csr" -subj "/CN=rclient" 2> /dev/null
    printf '%s\n' "subjectAltName=${leaf#*:}" 'basicConstraints=critical,CA:FALSE' \
      'extendedKeyUsage=serverAuth' > "$name.ext"
    openssl x509 -req -in "$name.csr" -CA v1-root.pem -CAkey root.key -set_serial $((serial++)) \
      -out "$name.pem" -days 30 -sha256 -extfile "$name.ext" 2> /dev/null
  done
  echo '"v1 chain"' > answer.json
)

# Each serves the files of WORKDIR (-WWW) with its leaf.
for name in leaf wrong-name; do
  (cd "$work" && exec openssl s_server -accept 127.0.0.1:0 -cert "$name.pem" -key "$name.key" -WWW \
    < /dev/null > "$name.out" 2>&1) &
  pids+=($!)
done
port_of() { wait_for_line "$work/$1.out" '^ACCEPT ' | sed -E 's/.*:([0-9]+)$/\1/'; }
v1_port="$(port_of leaf)"
wrong_name_port="$(port_of wrong-name)"

# wine maps the Linux root to drive Z:.
export TALLYFOX_PROBE_SIM_PORT="$sim_port"
export TALLYFOX_PROBE_SIM_PASSWORD="$sim_password"
export TALLYFOX_PROBE_SIM_ROOT="Z:$work/sim/ca.pem"
export TALLYFOX_PROBE_V1_PORT="$v1_port"
export TALLYFOX_PROBE_V1_ROOT="Z:$work/v1-root.pem"
export TALLYFOX_PROBE_WRONG_NAME_PORT="$wrong_name_port"
"$@"
