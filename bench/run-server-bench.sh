#!/usr/bin/env bash
# Load comparison of the weight server, in one run: the core's server (hosted by server_host)
# against the single-threaded epoll ceiling (ceiling_server), both answering "PSB1" with
# "S1520", at N = 1, 100 and 1,000 persistent connections; then 10,000 idle connections held
# on the core's server while 100 others are served. 127.0.0.1 only.
# Medians of ROUNDS (default 3) alternating runs per N.
#
#   bench/run-server-bench.sh [build-folder] [seconds-per-run]
set -euo pipefail
build=${1:-build}
seconds=${2:-5}
bin=$build/bench
core_port=${CORE_PORT:-19191}
ceiling_port=${CEILING_PORT:-19292}

if ! out=$(cmake --build "$build" --target server_host ceiling_server server_load 2>&1); then
  echo "$out" >&2; exit 1
fi
ulimit -n "$(ulimit -Hn)"

"$bin/server_host" --port "$core_port" & core=$!
"$bin/ceiling_server" --port "$ceiling_port" --reply S1520 & ceiling=$!
trap 'kill $core $ceiling 2>/dev/null || true; wait 2>/dev/null || true' EXIT
sleep 1
kill -0 $core && kill -0 $ceiling || { echo "a server did not start" >&2; exit 1; }

# The machine is shared: the two servers take turns, three rounds each, and the medians count.
source "$(dirname "$0")/load-compare.sh"
compare_load "$bin" "$core_port" "$ceiling_port" core "${ROUNDS:-3}" "$seconds"
echo "10,000 idle connections held while 100 are served:"
"$bin/server_load" --port "$core_port" --connections 100 --idle 10000 --seconds "$seconds" --expect S1520 --label core
