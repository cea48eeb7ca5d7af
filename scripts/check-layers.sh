#!/usr/bin/env bash
# The house's layers, lowest first: a file of one layer includes headers of its own layer and
# of the layers below it only. The libraries' link order catches a call in the wrong
# direction; this catches what the linker cannot see (a header-only use, an inline function).
# Exit 1, naming each include that points up.
set -euo pipefail
cd "$(dirname "$0")/../source"
layers=(platform Log scale config server journal web app ui)
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
status=0
for layer in "${layers[@]}"; do
  own=$(rank "$layer")
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}; line=${rest%%:*}
    target=$(sed -E 's/.*#include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"${rest#*:}")
    other=$(rank "$target")
    if [ "$other" -gt "$own" ]; then
      echo "source/$file:$line: $layer includes $target, a higher layer" >&2
      status=1
    fi
  done < <(grep -rnE '#include[[:space:]]*"[^/"]+/' "$layer" --include='*.h' --include='*.cpp' || true)
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
