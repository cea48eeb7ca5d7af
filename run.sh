#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the program with build/ as its
# program folder and working directory, so nothing is written into the repository.
#   ./run.sh            the window where there is a display, headless otherwise
#   ./run.sh --demo     a simulated serial scale and the server configured for it, in a
#                       folder of its own that goes when the demo ends (kept if the server failed)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what runs: the program and the simulator (and the menu icon, when it can be made);
# tests and benchmarks are ./test.sh's.
targets=(servidor-serial simulador-balanca)
if cmake --build build --target help | grep '^servidor-serial-desktop-icon:' >/dev/null; then
  targets+=(servidor-serial-desktop-icon)
fi
cmake --build build -j "$(nproc)" --target "${targets[@]}"

if [ "${1:-}" != "--demo" ]; then
  args=("$@")
  [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && args=(--headless "${args[@]}")
  cd build
  exec ./servidor-serial "${args[@]}"
fi

# Demo: a program folder of its own per run, a copy of the program, a pseudo-terminal scale
# sending 1520. DEMO_PORT chooses the server's port.
port=${DEMO_PORT:-9191}
if nc -z 127.0.0.1 "$port" 2>/dev/null; then
  echo "Port $port is taken (another server, or another demo): set DEMO_PORT to a free one, e.g. DEMO_PORT=9292 ./run.sh --demo" >&2
  exit 1
fi
mkdir -p build
demo=$(mktemp -d "$PWD/build/demo.XXXXXX")
cp build/servidor-serial "$demo/"
device=$demo/balanca1
printf '[GERAL]\r\nInicializar=1\r\nPortaHost=%s\r\nExpRegular=\\d\\d\\d\\d\\d+\r\nTempoLeituraCom=1000\r\nNBalanca=1\r\nVisualizarLeituras=1\r\nUtilizaTolerancia=0\r\nPassaZero=0\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\nPosicaoInicial_BL1=1\r\nTamanhoString_BL1=0\r\nPosicaoInicial_BL2=1\r\nTamanhoString_BL2=0\r\n[frameConfiguracaoSerialBL1]\r\nPort=%s\r\nBaudRate=9600\r\nDataBits=8\r\nStopBits=1\r\nParity=None\r\nFlowControl=None\r\nStartString=\r\nStopString=\r\n' \
  "$port" "$device" > "$demo/ConfigSerial.ini"
build/simulador-balanca --serial "$device" --weights 1520 --interval-ms 50 > "$demo/simulador.out" &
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
echo "The answer is S1520 once four readings agreed. Ctrl+C ends the demo."
status=0
(cd "$demo" && exec ./servidor-serial --headless) || status=$?
if [ $status -ne 0 ]; then
  keep=1
  echo "The demo's server failed (status $status); its folder is kept: $demo" >&2
fi
exit $status
