#!/usr/bin/env bash
# Runs a command on a private X display: Xvfb on a free display number and, unless --no-tray,
# the notification area trayer at the top right. Both end with the command; its status is ours.
#   scripts/xvfb-desktop.sh [--no-tray] [--size WxHxD] [--] COMMAND [ARGS...]
# Example: scripts/xvfb-desktop.sh -- build/servidor-serial
set -euo pipefail
tray=1
size=1024x768x24
while [ $# -gt 0 ]; do
  case "$1" in
    --no-tray) tray=0; shift ;;
    --size) size=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-tray] [--size WxHxD] [--] COMMAND [ARGS...]" >&2; exit 2; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2; exit 2; }
done
[ "$tray" = 0 ] || command -v trayer >/dev/null || { echo "$0: trayer is missing" >&2; exit 2; }

pids=()
fifo_dir=$(mktemp -d)
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$fifo_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and writes it to the descriptor once it accepts clients.
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$fifo_dir/display" >/dev/null 2>&1 &
pids+=($!)
read -r -t 60 number <"$fifo_dir/display" || { echo "$0: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$number"
# Programs meant for this display must not inherit the test suite's offscreen platform.
unset QT_QPA_PLATFORM
if [ "$tray" = 1 ]; then
  trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do
    xdotool search --class trayer >/dev/null 2>&1 && break
    sleep 0.1
  done
fi
status=0
"$@" || status=$?
exit "$status"
