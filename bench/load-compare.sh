# Sourced by the bench scripts: the load tool against a server and the epoll ceiling in
# alternating rounds (the machine is shared, so the two take turns), medians per N.
#   compare_load BIN PORT CEILING_PORT LABEL ROUNDS SECONDS
# prints each run, then a table of N, the server's and the ceiling's medians and their ratio.
compare_load() {
  local bin=$1 port=$2 ceiling_port=$3 label=$4 rounds=$5 seconds=$6
  local rate='s/.*req\/s=\([0-9]*\).*/\1/p'
  local table="" n r a b a_rates b_rates
  median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  for n in 1 100 1000; do
    a_rates=""; b_rates=""
    for ((r = 1; r <= rounds; ++r)); do
      a=$("$bin/server_load" --port "$port" --connections $n --seconds "$seconds" --expect S1520 --label "$label")
      b=$("$bin/server_load" --port "$ceiling_port" --connections $n --seconds "$seconds" --expect S1520 --label ceiling)
      echo "$a"; echo "$b"
      a_rates+="$(echo "$a" | sed -n "$rate")"$'\n'; b_rates+="$(echo "$b" | sed -n "$rate")"$'\n'
    done
    a=$(printf '%s' "$a_rates" | median); b=$(printf '%s' "$b_rates" | median)
    table+=$(printf '%-6s %16s %16s %7s' $n "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')")$'\n'
  done
  printf '\n%-6s %16s %16s %7s\n' N "${label}_req/s" ceiling_req/s ratio
  printf '%s' "$table"
}
