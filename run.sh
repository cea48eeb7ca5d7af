#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the program with build/ as its
# program folder and working directory, so nothing is written into the repository.
#   ./run.sh            the window where there is a display, headless otherwise
#   ./run.sh --demo     a simulated serial scale and the server configured for it, in a
#                       folder of its own that goes when the demo ends (kept if the server failed);
#                       lines typed in its terminal steer the scale (a weight, silent, resume)
#   DEMO_PORT=N         the demo server's port (9191)
#   DEMO_HTTP=N         also the web side on 127.0.0.1:N, with the zero rule on
#   DEMO_ORIGINS=LIST   the pages allowed to call the web side (OrigensHttp)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what runs: the program and the simulator (and the window's library and the menu icon,
# when the build has them); tests and benchmarks are ./test.sh's.
targets=(servidor-serial simulador-balanca)
for optional in servidor-serial-janela servidor-serial-desktop-icon; do
  if cmake --build build --target help | grep "^$optional:" >/dev/null; then
    targets+=("$optional")
  fi
done
cmake --build build -j "$(nproc)" --target "${targets[@]}"

if [ "${1:-}" != "--demo" ]; then
  args=("$@")
  [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && args=(--headless "${args[@]}")
  cd build
  exec ./servidor-serial "${args[@]}"
fi

# Demo: a program folder of its own per run, a copy of the program, a pseudo-terminal scale
# sending 1520. DEMO_PORT chooses the server's port, DEMO_HTTP the web side's.
port=${DEMO_PORT:-9191}
if nc -z 127.0.0.1 "$port" 2>/dev/null; then
  echo "Port $port is taken (another server, or another demo): set DEMO_PORT to a free one, e.g. DEMO_PORT=9292 ./run.sh --demo" >&2
  exit 1
fi
http=${DEMO_HTTP:-}
if [ -n "$http" ]; then
  if ! [[ $http =~ ^[0-9]+$ ]] || [ "$http" -lt 1 ] || [ "$http" -gt 65535 ] || [ "$http" -eq "$port" ]; then
    echo "DEMO_HTTP=$http is not a port from 1 to 65535 other than the server's ($port)" >&2
    exit 1
  fi
  if nc -z 127.0.0.1 "$http" 2>/dev/null; then
    echo "Port $http is taken: set DEMO_HTTP to a free one, e.g. DEMO_HTTP=8181 ./run.sh --demo" >&2
    exit 1
  fi
fi
mkdir -p build
demo=$(mktemp -d "$PWD/build/demo.XXXXXX")
cp build/servidor-serial "$demo/"
device=$demo/balanca1
# Without DEMO_HTTP the settings are those of the plain demo; with it, the web keys and the
# zero rule, so the page has a flag to show.
passa_zero=0 web=
if [ -n "$http" ]; then
  passa_zero=1
  web=$'PortaHttp='"$http"$'\r\n'
  [ -z "${DEMO_ORIGINS:-}" ] || web+=$'OrigensHttp='"$DEMO_ORIGINS"$'\r\n'
fi
printf '[GERAL]\r\nInicializar=1\r\nPortaHost=%s\r\nExpRegular=\\d\\d\\d\\d\\d+\r\nTempoLeituraCom=1000\r\nNBalanca=1\r\nVisualizarLeituras=1\r\nUtilizaTolerancia=0\r\nPassaZero=%s\r\n%sTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\nPosicaoInicial_BL1=1\r\nTamanhoString_BL1=0\r\nPosicaoInicial_BL2=1\r\nTamanhoString_BL2=0\r\n[frameConfiguracaoSerialBL1]\r\nPort=%s\r\nBaudRate=9600\r\nDataBits=8\r\nStopBits=1\r\nParity=None\r\nFlowControl=None\r\nStartString=\r\nStopString=\r\n' \
  "$port" "$passa_zero" "$web" "$device" > "$demo/ConfigSerial.ini"
# The scale reads this terminal (an explicit redirection, or a script's background job would
# get /dev/null): it is in the foreground's process group with the server, so Ctrl+C reaches
# both, and lines typed here steer it.
build/simulador-balanca --serial "$device" --weights 1520 --interval-ms 50 > "$demo/simulador.out" <&0 &
sim=$!
# The folder goes with the demo, unless the server failed: then it is kept to be looked at.
keep=0
end_demo() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  [ "$keep" -eq 1 ] || rm -rf "$demo"
}
trap end_demo EXIT
for _ in $(seq 100); do [ -s "$demo/simulador.out" ] && break; sleep 0.1; done
echo "Simulated scale on $device (weight 1520)."
echo "Ask for the weight from another terminal:  printf PSB1 | nc -q 1 127.0.0.1 $port ; echo"
echo "The answer is S1520 once four readings agreed."
[ -z "$http" ] || echo "The live page: http://127.0.0.1:$http/  (the scale's JSON: http://127.0.0.1:$http/v1/scales/1)"
echo "Type here to steer the scale, then Enter: a weight such as 2000, a cycle such as 0x40,1520x80"
echo "(0 for 40 telegrams, then 1520 for 80), silent, or resume. Ctrl+C ends the demo."
status=0
(cd "$demo" && exec ./servidor-serial --headless) || status=$?
if [ $status -ne 0 ]; then
  keep=1
  echo "The demo's server failed (status $status); its folder is kept: $demo" >&2
fi
exit $status
