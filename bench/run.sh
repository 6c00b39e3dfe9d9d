#!/bin/bash
# The benchmark run: builds in Release, creates the benchmark database, starts a private Firebird
# server, three QuillonAppservers (embedded database, the same with DeflateLevel=1, and over TCP)
# and nginx, then measures every scenario against its baseline in alternating rounds and prints the
# table (bench/README.md).
#
#   bench/run.sh
#
# Environment: BENCH_ROUNDS (default 5), BENCH_LOAD_SECONDS (length of one request-rate
# measurement, default 5), BENCH_WORK (scratch folder, default /tmp/quillon-bench; removed and
# made afresh), BENCH_BUILD (build folder, default build-bench in the repository).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${BENCH_ROUNDS:-5}
LOAD_SECONDS=${BENCH_LOAD_SECONDS:-5}
WORK=${BENCH_WORK:-/tmp/quillon-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
BIN=$BUILD/bin
ROWS=1000000
CLIENTS=16
BATCH_ROWS=10000
IDLE_DBS=1000
ATTACH_PAIRS=50
LATENCY_SELECTS=2000
SMALL_CACHE=256
RESULTS=$WORK/results.txt
SKIPPED=()

log() { printf '[%(%H:%M:%S)T] %s\n' -1 "$*" >&2; }

# ---- build ---------------------------------------------------------------------------------
log "building in Release ($BUILD)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BUILD_LAUNCHER=OFF \
  -DQUILLON_BUILD_TESTS=OFF -DQUILLON_BUILD_BENCH=ON > /dev/null
nice cmake --build "$BUILD" -j2 --target QuillonAppserver quillon-scramble quillon-bench-load \
  quillon-bench-firebird quillon-bench-report > /dev/null

# ---- processes we start, stopped on exit -----------------------------------------------------
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  FB_HOME=$WORK/fb "$ROOT/scripts/firebird-test-server.sh" stop || true
}
trap cleanup EXIT

source "$ROOT/scripts/free-port.sh"

# start_appserver <name> <[Parameter] lines> [extra [Appserver] lines]: a server in $WORK/<name>;
# sets APP_PORT and APP_PID.
start_appserver() {
  local dir=$WORK/$1
  rm -rf "$dir"; mkdir -p "$dir"
  cp "$BIN/QuillonAppserver" "$dir/"
  APP_PORT=$(free_port)
  printf '[Appserver]\nHTTPPort=%s\nMaxConnections=64\nTimeout=600\n%s\n[Parameter]\n%s\n' \
    "$APP_PORT" "${3:+$3$'\n'}" "$2" > "$dir/connect.ini"
  "$dir/QuillonAppserver" > "$dir/stdout.log" 2> "$dir/stderr.log" &
  APP_PID=$!
  PIDS+=("$APP_PID")
  for _ in $(seq 1 600); do
    grep -q '\[0x40000002\]' "$dir/stderr.log" && return 0
    kill -0 "$APP_PID" 2>/dev/null || { cat "$dir/stderr.log" >&2; return 1; }
    sleep 0.1
  done
  echo "QuillonAppserver $1 did not start" >&2; return 1
}

stop_process() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# ---- database, Firebird server, servers under test -------------------------------------------
rm -rf "$WORK"; mkdir -p "$WORK"
: > "$RESULTS"
log "creating the benchmark database ($ROWS rows)"
"$BIN/quillon-bench-firebird" setup "$WORK/embedded.fdb" "$ROWS" > /dev/null

log "starting the private Firebird server"
FB_HOME=$WORK/fb "$ROOT/scripts/firebird-test-server.sh" start > /dev/null
FB_PORT=$(cat "$WORK/fb/port")
export BENCH_FB_PASSWORD
BENCH_FB_PASSWORD=$(cat "$WORK/fb/password")
# Its own copy: a file held by the server cannot also be opened embedded.
cp "$WORK/embedded.fdb" "$WORK/fb/data/bench.fdb"
TCP_DB="127.0.0.1/$FB_PORT:$WORK/fb/data/bench.fdb"
SCRAMBLED=$(printf '%s\n' "$BENCH_FB_PASSWORD" | "$BIN/quillon-scramble")
EMB_PARAMS=$(printf 'Database=%s\nUser_Name=SYSDBA' "$WORK/embedded.fdb")
TCP_PARAMS=$(printf 'Database=%s\nUser_Name=SYSDBA\nPassword=%s' "$TCP_DB" "$SCRAMBLED")

# Scenario 3t: one certificate for the server and nginx, the server's TLS 1.2 and cipher list.
TLS_DIR=$WORK/tls
mkdir -p "$TLS_DIR"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout "$TLS_DIR/key.pem" -out "$TLS_DIR/cert.pem" 2> /dev/null
TLS_CIPHERS="ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"
EMB_TLS_PORT=$(free_port)
start_appserver embedded "$EMB_PARAMS" \
  "$(printf 'HTTPSPort=%s\nCertFile=%s\nKeyFile=%s' "$EMB_TLS_PORT" "$TLS_DIR/cert.pem" "$TLS_DIR/key.pem")"
EMB_PORT=$APP_PORT; EMB_PID=$APP_PID
start_appserver tcp "$TCP_PARAMS"; TCP_PORT=$APP_PORT; TCP_PID=$APP_PID
# Scenario 2 only: the same embedded database, answers compressed at zlib level 1.
start_appserver embedded-level1 "$EMB_PARAMS" "DeflateLevel=1"; EMB1_PORT=$APP_PORT; EMB1_PID=$APP_PID
log "servers: embedded on $EMB_PORT (pid $EMB_PID), embedded DeflateLevel=1 on $EMB1_PORT (pid $EMB1_PID)," \
  "over TCP on $TCP_PORT (pid $TCP_PID), Firebird on $FB_PORT"

NGINX_PORT=
if ! command -v nginx > /dev/null; then
  log "installing nginx for the HTTP floor"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q nginx > "$WORK/nginx-install.log" 2>&1 || true
fi
if command -v nginx > /dev/null; then
  mkdir -p "$WORK/nginx/www" "$WORK/nginx/logs"
  head -c 100 /dev/zero | tr '\0' 'x' > "$WORK/nginx/www/100b.txt"
  NGINX_PORT=$(free_port)
  NGINX_TLS_PORT=$(free_port)
  cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/nginx/www; }
  server {
    listen 127.0.0.1:$NGINX_TLS_PORT ssl;
    root $WORK/nginx/www;
    ssl_certificate $TLS_DIR/cert.pem;
    ssl_certificate_key $TLS_DIR/key.pem;
    ssl_protocols TLSv1.2;
    ssl_ciphers $TLS_CIPHERS;
    ssl_prefer_server_ciphers on;
    ssl_session_tickets on;
  }
}
CONF
  chmod -R a+rX "$WORK/nginx"
  nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
  PIDS+=("$!")
  for _ in $(seq 1 100); do port_in_use "$NGINX_PORT" && port_in_use "$NGINX_TLS_PORT" && break; sleep 0.1; done
else
  SKIPPED+=("3, 3t and the floor of 7: nginx could not be installed (see $WORK/nginx-install.log)")
fi

# ---- measuring ---------------------------------------------------------------------------------
record() {
  if [ -z "$4" ]; then log "no figure for $1 / $2 (see the messages above)"; return 0; fi
  echo "R;$1;$2;$3;$4" >> "$RESULTS"
}
target() { echo "T;$1;$2;$3;$4;$5" >> "$RESULTS"; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
load() { "$BIN/quillon-bench-load" "$@"; }
direct() { "$BIN/quillon-bench-firebird" "$@" 2>> "$WORK/direct.log"; }
larger() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
kb_to_mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
status_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }

S1="1 stream 1M rows"
S2="2 deflate"
S3="3 one-row open, $CLIENTS clients"
S3T="3t one-row open over TLS, $CLIENTS clients, sessions resumed (tickets) by server and nginx"
S4="4 batch insert $BATCH_ROWS rows"
S5A="5a peak memory, stream"
S5B="5b idle remote databases"
S6="6 create + remove"
S7="7 one-row open, 1 client, latency"
target "$S1" "server embedded, chunked" "direct TCP fetch" "ratio>=" 0.9
target "$S1" "server over TCP, chunked" "direct TCP fetch" "ratio>=" 0.85
target "$S2" "server embedded, chunked + deflate" "longer of the two alone" "ratio<=" 1.15
target "$S2" "server embedded, chunked + deflate, DeflateLevel=1" "longer of the two alone" "ratio<=" 1.15
target "$S3" "server embedded" "nginx, 100-byte file" "ratio>=" 0.6
target "$S3" "server over TCP" "nginx, 100-byte file" "ratio>=" 0.4
target "$S3T" "server embedded over TLS" "nginx over TLS, 100-byte file" "ratio>=" 0.5
target "$S4" "server over TCP, batch" "direct TCP prepared insert" "ratio>=" 0.5
target "$S4" "server embedded, batch" "direct TCP prepared insert" "ratio>=" 0.5
for name in "server embedded" "server embedded, DbCachePages=$SMALL_CACHE" "server over TCP"; do
  target "$S5A" "$name: first stream, own growth" "" "value<=" 8
  target "$S5A" "$name: second stream, own growth" "" "value<=" 8
done
target "$S5B" "server beyond its attachments" "" "value<=" 64
target "$S6" "server over TCP: POST / + removedb" "direct TCP attach + detach" "ratio<=" 1.15
target "$S7" "server embedded, median" "floor embedded (direct + nginx), median" "ratio<=" 1.5
target "$S7" "server over TCP, median" "floor over TCP (direct + nginx), median" "ratio<=" 1.5

# memory_while_streaming <name> <[Parameter] lines> [extra [Appserver] lines]: a fresh server
# (memory that earlier requests freed would hide the growth), its idle resident size, then two
# chunked streams, each on a remote database of its own: the resident size once that database is
# open and the peak (VmHWM) during the stream. On an embedded database the engine lives in the
# server process: opening the database and filling its page cache (which the engine drops when the
# last attachment closes) are the engine's, and the server's own growth is the peak less the size
# at open and less that cache. Over TCP both are the Firebird server's.
memory_while_streaming() {
  local idle out cache_mb=0 embedded=0 n grown
  if [[ $1 == *embedded* ]]; then embedded=1; fi
  start_appserver "memory-${1// /-}" "$2" "${3:-}"
  idle=$(status_kb "$APP_PID" VmRSS)
  record "$S5A" "$1: idle server" "MB" "$(kb_to_mb "$idle")"
  for n in first second; do
    out=$(load stream "$APP_PORT" chunked memory="$APP_PID")
    if [ "$n" = first ]; then
      record "$S5A" "$1: database opened, resident − idle" "MB" "$(kb_to_mb $(($(field idle_kb <<< "$out") - idle)))"
      if [ "$embedded" = 1 ]; then
        cache_mb=$(kb_to_mb "$(field cache_kb <<< "$out")")
        record "$S5A" "$1: engine page cache" "MB" "$cache_mb"
      fi
    fi
    grown=$(kb_to_mb $(($(field peak_kb <<< "$out") - $(field idle_kb <<< "$out"))))
    record "$S5A" "$1: $n stream, peak − at open" "MB" "$grown"
    record "$S5A" "$1: $n stream, own growth" "MB" "$(awk -v g="$grown" -v c="$cache_mb" 'BEGIN { printf "%.1f", g - c }')"
  done
  stop_process "$APP_PID"
}

# latency <name> <direct database> <server port>: scenario 7 for one server. The floor is what
# the protocol cannot avoid: the prepared SELECT straight on the database plus one close-per-request
# HTTP exchange of nginx.
latency() {
  local direct_out nginx_median="" server_out
  direct_out=$(direct selectone "$2" "$LATENCY_SELECTS")
  [ -n "$NGINX_PORT" ] && nginx_median=$(load get "$NGINX_PORT" /100b.txt 1 "$LOAD_SECONDS" | field median_us)
  server_out=$(load open "$3" 1 "$LOAD_SECONDS")
  record "$S7" "direct prepared SELECT $1, median" "µs" "$(field median_us <<< "$direct_out")"
  record "$S7" "direct prepared SELECT $1, p99" "µs" "$(field p99_us <<< "$direct_out")"
  if [ -n "$nginx_median" ]; then
    record "$S7" "nginx, 100-byte file, median" "µs" "$nginx_median"
    record "$S7" "floor $1 (direct + nginx), median" "µs" \
      "$(awk -v a="$(field median_us <<< "$direct_out")" -v b="$nginx_median" 'BEGIN { print a + b }')"
  fi
  record "$S7" "server $1, median" "µs" "$(field median_us <<< "$server_out")"
  record "$S7" "server $1, p99" "µs" "$(field p99_us <<< "$server_out")"
}

for round in $(seq 1 "$ROUNDS"); do
  log "round $round of $ROUNDS: scenario 1"
  record "$S1" "direct TCP fetch" "rows/s" "$(direct fetch "$TCP_DB")"
  record "$S1" "server embedded, chunked" "rows/s" "$(load stream "$EMB_PORT" chunked | field rows_per_s)"
  record "$S1" "direct TCP fetch" "rows/s" "$(direct fetch "$TCP_DB")"
  record "$S1" "server over TCP, chunked" "rows/s" "$(load stream "$TCP_PORT" chunked | field rows_per_s)"
  record "$S1" "server embedded, content length" "rows/s" "$(load stream "$EMB_PORT" | field rows_per_s)"
  record "$S1" "server over TCP, content length" "rows/s" "$(load stream "$TCP_PORT" | field rows_per_s)"

  log "round $round: scenario 2"
  out=$(load stream "$EMB_PORT" chunked compress)
  fetch_s=$(field seconds <<< "$out"); zip_s=$(field compress_seconds <<< "$out")
  record "$S2" "fetch alone (chunked)" "s" "$fetch_s"
  record "$S2" "deflate alone (zlib, one core)" "s" "$zip_s"
  record "$S2" "longer of the two alone" "s" "$(larger "$fetch_s" "$zip_s")"
  record "$S2" "server embedded, chunked + deflate" "s" "$(load stream "$EMB_PORT" chunked deflate | field seconds)"
  record "$S2" "server embedded, chunked + deflate, DeflateLevel=1" "s" \
    "$(load stream "$EMB1_PORT" chunked deflate | field seconds)"

  log "round $round: scenario 3"
  if [ -n "$NGINX_PORT" ]; then
    record "$S3" "nginx, 100-byte file" "req/s" "$(load get "$NGINX_PORT" /100b.txt "$CLIENTS" "$LOAD_SECONDS" | field req_per_s)"
  fi
  record "$S3" "server embedded" "req/s" "$(load open "$EMB_PORT" "$CLIENTS" "$LOAD_SECONDS" | field req_per_s)"
  if [ -n "$NGINX_PORT" ]; then
    record "$S3" "nginx, 100-byte file" "req/s" "$(load get "$NGINX_PORT" /100b.txt "$CLIENTS" "$LOAD_SECONDS" | field req_per_s)"
  fi
  record "$S3" "server over TCP" "req/s" "$(load open "$TCP_PORT" "$CLIENTS" "$LOAD_SECONDS" | field req_per_s)"

  log "round $round: scenario 3t"
  if [ -n "$NGINX_PORT" ]; then
    record "$S3T" "nginx over TLS, 100-byte file" "req/s" \
      "$(load get "$NGINX_TLS_PORT" /100b.txt "$CLIENTS" "$LOAD_SECONDS" tls | field req_per_s)"
  fi
  record "$S3T" "server embedded over TLS" "req/s" "$(load open "$EMB_TLS_PORT" "$CLIENTS" "$LOAD_SECONDS" tls | field req_per_s)"

  log "round $round: scenario 4"
  record "$S4" "direct TCP prepared insert" "rows/s" "$(direct insert "$TCP_DB" "$BATCH_ROWS")"
  record "$S4" "server over TCP, batch" "rows/s" "$(load batch "$TCP_PORT" "$BATCH_ROWS" | field rows_per_s)"
  record "$S4" "direct TCP prepared insert" "rows/s" "$(direct insert "$TCP_DB" "$BATCH_ROWS")"
  record "$S4" "server embedded, batch" "rows/s" "$(load batch "$EMB_PORT" "$BATCH_ROWS" | field rows_per_s)"
  record "$S4" "server over TCP, batch in begin/commit" "rows/s" \
    "$(load batch "$TCP_PORT" "$BATCH_ROWS" transaction | field rows_per_s)"

  log "round $round: scenario 5"
  memory_while_streaming "server embedded" "$EMB_PARAMS"
  memory_while_streaming "server embedded, DbCachePages=$SMALL_CACHE" "$EMB_PARAMS" "DbCachePages=$SMALL_CACHE"
  record "$S5A" "direct embedded fetch (the engine alone), growth after attach" "MB" \
    "$(kb_to_mb "$(direct fetchmem "$WORK/embedded.fdb" | field growth_kb)")"
  record "$S5A" "direct embedded fetch, DbCachePages=$SMALL_CACHE, growth after attach" "MB" \
    "$(kb_to_mb "$(direct fetchmem "$WORK/embedded.fdb" "$SMALL_CACHE" | field growth_kb)")"
  memory_while_streaming "server over TCP" "$TCP_PARAMS"
  # A fresh server each round: freed memory of earlier rounds would hide the growth.
  attach_kb=$(direct attachmem "$TCP_DB" "$IDLE_DBS")
  start_appserver idle "$TCP_PARAMS" "MaxDatabases=$((IDLE_DBS + 1))"
  db_kb=$(load idle "$APP_PORT" "$IDLE_DBS" "$APP_PID" | field kb_per_db)
  stop_process "$APP_PID"
  record "$S5B" "Firebird client, per TCP attachment" "KB" "$attach_kb"
  record "$S5B" "server over TCP, per remote database" "KB" "$db_kb"
  record "$S5B" "server beyond its attachments" "KB" "$(awk -v a="$db_kb" -v b="$attach_kb" 'BEGIN { print a - b }')"

  log "round $round: scenario 6"
  record "$S6" "direct TCP attach + detach" "ms" "$(direct attach "$TCP_DB" "$ATTACH_PAIRS")"
  record "$S6" "server over TCP: POST / + removedb" "ms" "$(load createremove "$TCP_PORT" "$ATTACH_PAIRS" | field ms_per_pair)"

  log "round $round: scenario 7"
  latency embedded "$WORK/embedded.fdb" "$EMB_PORT"
  latency "over TCP" "$TCP_DB" "$TCP_PORT"
done

echo
echo "Results ($ROUNDS rounds, $(date -u +%Y-%m-%d), $(nproc) cores):"
echo
"$BIN/quillon-bench-report" "$RESULTS"
for s in "${SKIPPED[@]}"; do echo "Not run: $s"; done
cp "$RESULTS" "$BUILD/bench-results.txt"
