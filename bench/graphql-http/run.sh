#!/usr/bin/env bash
# POST requests per second for one small query on loopback: the library's
# test server against the npm graphql package behind graphql-http, both
# measured here with the same load generator (wrk) and settings.
# Usage: bench/graphql-http/run.sh [build dir]   (goal: at least 10 times)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
testserver=$build/lib/graphql/testserver/graphql-testserver
duration=${DURATION:-10s}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
[ -x "$testserver" ] || { echo "build the test server first: scripts/build" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT

cat >"$tmp/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"query":"{ hello(name: \\"bench\\") items(count: 2) { index name } }"}'
LUA

start() {  # start NAME CMD...: runs in this shell, so that cleanup can stop it
  local name=$1; shift
  "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  pids+=($!)
}

port_of() {  # port_of NAME: waits for its "listening on PORT" line
  for _ in $(seq 100); do
    if grep -q '^listening on ' "$tmp/$1.out" 2>/dev/null; then break; fi
    sleep 0.1
  done
  sed -n 's/^listening on \([0-9]*\)$/\1/p' "$tmp/$1.out" | head -1
}

start ours "$testserver" --port 0
start ref node "$root/bench/graphql-http/reference-server.mjs" "$testserver" "$root/tests"
ours=$(port_of ours)
ref=$(port_of ref)
[ -n "$ours" ] && [ -n "$ref" ] || { echo "a server did not start" >&2; cat "$tmp"/*.err >&2; exit 1; }

measure() {  # measure PORT -> requests per second
  curl -fsS -H 'content-type: application/json' -d '{"query":"{ hello }"}' "http://127.0.0.1:$1/query" >/dev/null
  wrk -t"$threads" -c"$connections" -d"$duration" -s "$tmp/post.lua" "http://127.0.0.1:$1/query" |
    awk '/^Requests\/sec:/ {print $2}'
}

rps_ref=$(measure "$ref")
rps_ours=$(measure "$ours")
echo "graphql-http on node: $rps_ref requests/s"
echo "graphql-testserver:   $rps_ours requests/s"
awk -v a="$rps_ours" -v b="$rps_ref" 'BEGIN { r = a / b; printf "ratio: %.1fx (goal: at least 10x)\n", r; exit (r >= 10 ? 0 : 2) }'
