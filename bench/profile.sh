#!/bin/bash
# A reduced run of one scenario against QuillonAppserver under callgrind (embedded database of 1,000,000
# rows, streams cut to 100,000), for the profiles in bench/README.md. Needs the build of bench/run.sh.
#
#   bench/profile.sh stream|deflate|open|batch
#
# Prints the functions with the most instructions, inclusive and exclusive; the callgrind file
# stays in BENCH_WORK (default /tmp/quillon-bench-profile) for callgrind_annotate or kcachegrind.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${BENCH_WORK:-/tmp/quillon-bench-profile}
BIN=${BENCH_BUILD:-$ROOT/build-bench}/bin
SCENARIO=${1:-}
case "$SCENARIO" in stream|deflate|open|batch) ;; *) echo "usage: $0 stream|deflate|open|batch" >&2; exit 2 ;; esac

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

rm -rf "$WORK"; mkdir -p "$WORK/server"
"$BIN/quillon-bench-firebird" setup "$WORK/bench.fdb" 1000000 > /dev/null
cp "$BIN/QuillonAppserver" "$WORK/server/"
PORT=$((20000 + RANDOM % 40000))
while port_in_use "$PORT"; do PORT=$((20000 + RANDOM % 40000)); done
printf '[Appserver]\nHTTPPort=%s\nMaxConnections=64\n\n[Parameter]\nDatabase=%s\nUser_Name=SYSDBA\n' \
  "$PORT" "$WORK/bench.fdb" > "$WORK/server/connect.ini"

valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.out" \
  "$WORK/server/QuillonAppserver" > "$WORK/server/stdout.log" 2> "$WORK/server/stderr.log" &
PID=$!
trap 'kill -TERM $PID 2>/dev/null || true' EXIT
for _ in $(seq 1 1200); do
  grep -q '\[0x40000002\]' "$WORK/server/stderr.log" && break
  kill -0 "$PID" 2>/dev/null || { cat "$WORK/server/stderr.log" >&2; exit 1; }
  sleep 0.1
done

# Warm up (first attachment, first statement), then the measured work.
"$BIN/quillon-bench-load" stream "$PORT" chunked first=100 > /dev/null
callgrind_control --zero "$PID" > /dev/null
case "$SCENARIO" in
  stream) "$BIN/quillon-bench-load" stream "$PORT" chunked first=100000 ;;
  deflate) "$BIN/quillon-bench-load" stream "$PORT" chunked deflate first=100000 ;;
  open) "$BIN/quillon-bench-load" open "$PORT" 2 10 ;;
  batch) "$BIN/quillon-bench-load" batch "$PORT" 500 ;;
esac
kill -TERM "$PID"; wait "$PID" || true
trap - EXIT

# Exclusive instruction counts, per shared object and per function (thread start frames left out).
callgrind_annotate --threshold=100 --auto=no "$WORK/callgrind.out" 2>/dev/null |
  grep -E '^ *[0-9,]+ \(' | grep -v -E 'PROGRAM TOTALS|clone.S:clone' > "$WORK/exclusive.txt"
echo "== instructions by object"
awk '{ n = $1; gsub(",", "", n); obj = $NF; sum[obj] += n; total += n }
     END { for (o in sum) printf "%6.1f%%  %s\n", 100 * sum[o] / total, o }' "$WORK/exclusive.txt" | sort -rn | head -8
echo "== top functions (exclusive)"
head -25 "$WORK/exclusive.txt" | cut -c1-200
