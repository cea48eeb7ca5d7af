#!/usr/bin/env bash
# The service unit as installed must stay hardened: systemd's own rating, at most 4.5.
#   unit-exposure.sh UNIT-FILE
set -euo pipefail
unit=$1
limit=4.5
out=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1) || true
figure=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if [ -z "$figure" ]; then
  printf '%s\n' "$out"; echo "no exposure figure"; exit 1
fi
echo "exposure of $(basename "$unit"): $figure (limit $limit)"
awk -v f="$figure" -v l="$limit" 'BEGIN { exit !(f <= l) }'
