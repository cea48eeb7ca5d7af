#!/usr/bin/env bash
# Figures of registrations (PSR1) with the real headless program, in one run, its program folder
# under the current folder (the disk a program folder is on; /tmp may be memory), 127.0.0.1 only.
# The scale is the simulator sending 1520, PassaZero=0, so every PSR1 registers.
#   1. PSR1 round trip p50/p99 beside a bare SQLite insert + commit with the journal's pragmas
#      in a folder beside the program's, alternating, and their ratio (goal p99 <= 2);
#   2. PSB1 requests/s at 100 raw clients while 20 registrations a second run, as a ratio to
#      without (goal >= 0.95), medians of ROUNDS (default 3) alternating runs;
#   3. journal_figures: a store commit beside the bare one, then a journal of RECORDS records
#      (default 1,000,000; 0 skips it) read by number, by page, verified, and its size.
#
#   bench/registro-figures.sh [build-folder] [load-seconds-per-run]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-5}
rounds=${ROUNDS:-3}
records=${RECORDS:-1000000}
commits=${COMMITS:-300}

if ! out=$(cmake --build "$build" --target servidor-serial simulador-balanca registro_figures programa_probe \
             server_load journal_figures 2>&1); then
  echo "$out" >&2; exit 1
fi
work=$(mktemp -d -p "$PWD" registro-figures.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

folder=$work/programa; runtime=$work/runtime
mkdir -p "$folder" "$runtime"; chmod 700 "$runtime"
cp "$build/servidor-serial" "$folder/"
"$build/simulador-balanca" --serial "$work/balanca1" --weights 1520 --interval-ms 100 > "$work/scale.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do [ -L "$work/balanca1" ] && break; sleep 0.05; done
port=$(free_port)
printf '[GERAL]\r\nPortaHost=%s\r\nExpRegular=\\d\\d\\d\\d\\d+\r\nTempoLeituraCom=1000\r\nNBalanca=1\r\nUtilizaTolerancia=0\r\nPassaZero=0\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\nPosicaoInicial_BL1=1\r\nTamanhoString_BL1=0\r\n[frameConfiguracaoSerialBL1]\r\nPort=%s\r\n' \
  "$port" "$work/balanca1" > "$folder/ConfigSerial.ini"
(cd "$folder" && XDG_RUNTIME_DIR=$runtime exec ./servidor-serial --headless > "$work/out.txt" 2> "$work/err.txt") &
pids+=($!)
"$build/bench/programa_probe" listen-wait --port "$port" --timeout-ms 60000 > /dev/null
echo "folder $work"

echo "== 1. PSR1 round trip beside a bare insert + commit on the same disk"
"$build/bench/registro_figures" round-trip --port "$port" --folder "$work/bruto" --count "$commits"

echo "== 2. PSB1 at 100 clients, alone and with 20 registrations a second, medians of $rounds"
ulimit -n "$(ulimit -Hn)"
rate='s/.*req\/s=\([0-9]*\).*/\1/p'
alone=""; with=""
for ((r = 1; r <= rounds; ++r)); do
  a=$("$build/bench/server_load" --port "$port" --connections 100 --seconds "$seconds" --expect S1520 --label alone)
  echo "$a"
  "$build/bench/registro_figures" register --port "$port" --rate 20 --seconds "$seconds" > "$work/register.txt" &
  registrar=$!
  b=$("$build/bench/server_load" --port "$port" --connections 100 --seconds "$seconds" --expect S1520 --label with_psr)
  wait "$registrar" || echo "some registrations were refused" >&2
  echo "$b"; cat "$work/register.txt"
  alone+="$(echo "$a" | sed -n "$rate")"$'\n'; with+="$(echo "$b" | sed -n "$rate")"$'\n'
done
a=$(printf '%s' "$alone" | median); b=$(printf '%s' "$with" | median)
printf '\nPSB1 req/s at 100 clients: alone %s, with 20 PSR1/s %s, ratio %s (goal >= 0.95)\n' "$a" "$b" \
  "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", b / a }')"

echo "== the journal the program wrote"
(cd "$folder" && ./servidor-serial --verify-journal | grep -v '^settings event [0-9]')

if [ "$records" -gt 0 ]; then
  echo "== 3. journal_figures (store commit, and a journal of $records records)"
  (cd "$work" && "$build/bench/journal_figures" --commits "$commits" --records "$records")
fi
