#!/usr/bin/env bash
# Screenshots of the window for docs/desktop.md, made on a private Xvfb display:
#   docs/ventana-servidor.png   tab "Servidor", the server started from its button, readings shown
#   docs/ventana-bascula1.png   tab "Configuración del Basculas", scale 1 on a serial port
#   docs/ventana-bascula2.png   the same tab, scale 2 over Ethernet
#   docs/ventana-pesajes.png    tab "Pesajes", after a few registrations, one record found and
#                               the journal verified
# usage: scripts/screenshots.sh [PROGRAM]   (default build/servidor-serial; the scale simulator
# is taken from beside it). Runs the program in a temporary program folder of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/servidor-serial}")
simulator=$(dirname "$program")/simulador-balanca
out=${SCREENSHOTS_OUT:-$root/docs}
caption="Quorvex Serial Server 24.4.1"

if [ -z "${SCREENSHOTS_DISPLAY_READY:-}" ]; then
  for tool in import xdotool; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 2; }
  done
  [ -x "$program" ] && [ -x "$simulator" ] || { echo "$0: build $program and $simulator first" >&2; exit 2; }
  # Again, on a display of our own without a tray: automatic start is off, so the window shows.
  export SCREENSHOTS_OUT=$out
  SCREENSHOTS_DISPLAY_READY=1 exec "$root/scripts/xvfb-desktop.sh" --no-tray -- "$0" "$program"
fi

work=$(mktemp -d /tmp/servidor-serial.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Simulated scales: scale 1 on a serial pseudo-terminal, scale 2 over TCP on loopback, read by its
# telegram format.
"$simulator" --serial "$work/balanca1" --weights 1520 --interval-ms 50 >"$work/serial.out" 2>&1 &
pids+=($!)
"$simulator" --tcp 0 --preset toledo --weights 3450 --interval-ms 50 >"$work/tcp.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q . "$work/serial.out" && grep -q . "$work/tcp.out" && break; sleep 0.1; done
device=$(head -n 1 "$work/serial.out")
scale2=$(head -n 1 "$work/tcp.out")
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cp "$program" "$work/servidor-serial"
# The window comes from its library beside the program.
cp "$(dirname "$program")/servidor-serial-janela.so" "$work/"
mkdir -m 700 "$work/run"
printf '%s\r\n' "[GERAL]" "Inicializar=0" "PortaHost=$port" 'ExpRegular=\d\d\d\d\d+' "TempoLeituraCom=1000" \
  "NBalanca=2" "VisualizarLeituras=1" "UtilizaTolerancia=0" "PassaZero=0" \
  "TipoLeituraOrigem_BL1=S" "TipoLeituraOrigem_BL2=E" "PosicaoInicial_BL1=1" "TamanhoString_BL1=0" \
  "PosicaoInicial_BL2=1" "TamanhoString_BL2=0" "Formato_BL2=toledo" \
  "[frameConfiguracaoSerialBL1]" "Port=$device" "BaudRate=9600" "DataBits=8" "StopBits=1" "Parity=None" \
  "FlowControl=None" "StartString=" "StopString=" \
  "[frameConfiguracaoSocketBl2]" "IpOrigem=127.0.0.1" "PortaOrigem=$scale2" >"$work/ConfigSerial.ini"
(cd "$work" && XDG_RUNTIME_DIR="$work/run" exec ./servidor-serial >"$work/programa.out" 2>&1) &
pids+=($!)

window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$caption\$" | head -n 1)
[ -n "$window" ] || { echo "$0: the window did not show" >&2; cat "$work/programa.out" >&2; exit 1; }
# No window manager: the window sits at the top left corner, so window and screen positions agree.
xdotool windowmove --sync "$window" 0 0 || true
click() { xdotool mousemove "$1" "$2" sleep 0.3 click 1; sleep 0.7; }
shot() { import -window "$window" "$out/$1"; echo "$out/$1"; }
mkdir -p "$out"
sleep 1

# Known positions in the window (client area 529 x 479, the default sans-serif of Debian's Qt):
# the main tabs along the top, the scale tabs below the general group, the server button at the
# bottom right.
click 135 11                      # "Configuración del Basculas"
shot ventana-bascula1.png
click 112 156                     # "Bascula 2"
shot ventana-bascula2.png
click 30 11                       # "Servidor"
click 459 407                     # "Iniciar el Servidor"
sleep 6                           # the start's lines and the first readings
shot ventana-servidor.png

# A few registrations over the raw port (the zero rule is off, so the same load registers again):
# scale 1's, then one of scale 2's, whose record tells gross and unit; then the journal's tab with
# record 1 found and the journal verified.
python3 - "$port" <<'PY' || true
import socket, sys
for request in (b"PSR1", b"PSR1", b"PSR2"):
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
        s.sendall(request)
        try:
            print(s.recv(200).decode("latin-1"))
        except socket.timeout:
            print("no reply")
PY
click 215 11                      # "Pesajes"
click 105 323                     # the record number field
xdotool type --delay 50 1 && xdotool key Return
click 48 448                      # "Verificar"
sleep 2
shot ventana-pesajes.png
