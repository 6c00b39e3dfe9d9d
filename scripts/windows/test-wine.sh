#!/bin/bash
# The Windows part of the tests: cross-builds everything (scripts/build-windows.sh) and runs it
# under Wine in a throwaway prefix:
#   1. the unit tests that hold on Windows (ctest with Wine as the emulator);
#   2. the real server started from a console, answering over HTTP and TLS on 127.0.0.1;
#   3. the real service: /INSTALL, net start, sc query RUNNING, HTTP, net stop, /UNINSTALL;
#   4. the launcher under Xvfb beside a stand-in Quillon.exe, German and English.
# Wine's event log functions are stubs and no Windows Firebird client exists here: the message
# table is checked with FormatMessageW, entries through the console's copy of each entry.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build-windows}
source scripts/free-port.sh

BUILD_DIR=$BUILD_DIR bash scripts/build-windows.sh -DQUILLON_BUILD_TESTS=ON -DQUILLON_WERROR=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine
cmake --build "$BUILD_DIR" -j "$(nproc)"
BIN=$ROOT/$BUILD_DIR/bin
TESTS=$ROOT/$BUILD_DIR/tests

WORK=$(mktemp -d)
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY
XVFB_PID=
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== wine: $*"; }
expect_contains() {  # text pattern what
  grep -qF -- "$2" <<<"$1" || fail "$3: expected \"$2\" in: $1"
}

step "prefix"
wine wineboot --init >/dev/null 2>&1
wineserver -w

step "unit tests"
(cd "$BUILD_DIR" && ctest --output-on-failure --timeout 300)

# A server folder with a blank in its name, connect.ini, and a TLS certificate beside it.
make_server_folder() {  # folder http-port https-port
  mkdir -p "$1"
  cp "$BIN/QuillonAppserver.exe" "$1/"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -keyout "$1/key.pem" -out "$1/cert.pem" >/dev/null 2>&1
  local password
  password=$(echo secret | wine "$BIN/quillon-scramble.exe" | tr -d '\r')
  [ -n "$password" ] || fail "quillon-scramble.exe gave no value"
  printf '[Appserver]\r\nHTTPPort=%s\r\nHTTPSPort=%s\r\nCertFile=cert.pem\r\nKeyFile=key.pem\r\nUserName=admin\r\nPassword=%s\r\nTimeout=60\r\n[Parameter]\r\nDatabase=C:\\nowhere\\quillon.fdb\r\nUser_Name=SYSDBA\r\n' \
    "$2" "$3" "$password" > "$1/connect.ini"
}

wait_http() {  # port
  for _ in $(seq 1 150); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.2
  done
  return 1
}

step "server from a console"
HTTP_PORT=$(free_port)
HTTPS_PORT=$(free_port)
SERVER_DIR="$WORK/Quillon Server"
make_server_folder "$SERVER_DIR" "$HTTP_PORT" "$HTTPS_PORT"
wine "$SERVER_DIR/QuillonAppserver.exe" >"$WORK/console.log" 2>&1 &
SERVER_PID=$!
wait_http "$HTTP_PORT" || fail "console server does not answer on $HTTP_PORT: $(cat "$WORK/console.log")"

CURL=(curl -s -u admin:secret -o "$WORK/body" -w '%{http_code}')
status=$("${CURL[@]}" "http://127.0.0.1:$HTTP_PORT/api/databases")
[ "$status" = 200 ] || fail "admin API over HTTP: $status $(cat "$WORK/body")"
expect_contains "$(cat "$WORK/body")" "[" "admin API answer"
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "http://127.0.0.1:$HTTP_PORT/")
[ "$status" = 401 ] || fail "remote database created without credentials: $status"
status=$("${CURL[@]}" -k --tlsv1.2 --tls-max 1.2 "https://127.0.0.1:$HTTPS_PORT/api/databases")
[ "$status" = 200 ] || fail "admin API over TLS: $status"
curl -s -k --tlsv1.3 -o /dev/null "https://127.0.0.1:$HTTPS_PORT/api/databases" && fail "TLS 1.3 accepted"
status=$("${CURL[@]}" -X POST -H "remdb-db-id: 00000000-0000-0000-0000-000000000000" \
  -H "remdb-db-recreate: deny" "https://127.0.0.1:$HTTPS_PORT/config" -k)
[ "$status" = 410 ] || fail "config of an unknown remote database: $status"
status=$("${CURL[@]}" -X POST "http://127.0.0.1:$HTTP_PORT/")
[ "$status" = 500 ] || fail "remote database created without a Firebird client: $status $(cat "$WORK/body")"
grep -q 'fbclient.dll' "$WORK/console.log" || fail "no loader reason in the log: $(cat "$WORK/console.log")"
expect_contains "$(tr -d '\r' < "$WORK/console.log")" "<6>[0x40000002] The service was started." "start entry"
kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true; SERVER_PID=
wineserver -k 2>/dev/null || true; wineserver -w

# What sc query says once it says `wanted` (net start and net stop exit 0 even when they fail),
# or after 30 s.
service_state() {
  local state
  for _ in $(seq 1 100); do
    state=$(wine sc query ServiceQuillon 2>/dev/null | tr -d '\r')
    grep -q "$1" <<<"$state" && break
    sleep 0.3
  done
  echo "$state"
}

step "service"
SERVICE_HTTP=$(free_port)
SERVICE_DIR="$WINEPREFIX/drive_c/Quillon App"
make_server_folder "$SERVICE_DIR" "$SERVICE_HTTP" 0
wine 'C:\Quillon App\QuillonAppserver.exe' /INSTALL /SILENT >"$WORK/install.log" 2>&1 \
  || fail "install: $(cat "$WORK/install.log")"
query=$(wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ServiceQuillon' 2>/dev/null | tr -d '\r')
expect_contains "$query" "Database to http Mapper for Varnel Quillon" "service description"
expect_contains "$query" '"C:\Quillon App\QuillonAppserver.exe"' "quoted service path"
query=$(wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ServiceQuillon' 2>/dev/null | tr -d '\r')
expect_contains "$query" 'C:\Quillon App\QuillonAppserver.exe' "event message file"
expect_contains "$query" "TypesSupported" "event types"
wine 'C:\Quillon App\QuillonAppserver.exe' -install -silent >"$WORK/install2.log" 2>&1 && fail "second install succeeded"
wine net start ServiceQuillon >/dev/null 2>&1 || true
expect_contains "$(service_state RUNNING)" "4  RUNNING" "service state"
wait_http "$SERVICE_HTTP" || fail "service does not answer on $SERVICE_HTTP"
status=$("${CURL[@]}" "http://127.0.0.1:$SERVICE_HTTP/api/databases")
[ "$status" = 200 ] || fail "service admin API: $status"
wine net stop ServiceQuillon >/dev/null 2>&1 || true
expect_contains "$(service_state STOPPED)" "1  STOPPED" "service state after stop"
curl -s -o /dev/null "http://127.0.0.1:$SERVICE_HTTP/" && fail "stopped service still answers"
wine 'C:\Quillon App\QuillonAppserver.exe' /UNINSTALL /SILENT >"$WORK/uninstall.log" 2>&1 \
  || fail "uninstall: $(cat "$WORK/uninstall.log")"
wine sc query ServiceQuillon >/dev/null 2>&1 && fail "service still registered"
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ServiceQuillon' >/dev/null 2>&1 \
  && fail "event source still registered"

step "launcher"
DISPLAY_NUMBER=$((100 + RANDOM % 400))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=":$DISPLAY_NUMBER"
for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] && break; sleep 0.1; done

# Wine takes the user's locale from the Unix one; the machine need not have these generated.
export LOCPATH=$WORK/locales
mkdir -p "$LOCPATH"
for locale in de_DE de_AT en_US; do localedef -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8"; done

run_launcher() {  # locale expected-caption
  local dir="$WORK/Quillon Client $1"
  mkdir -p "$dir"
  cp "$BIN/QuillonStarter.exe" "$dir/"
  cp "$TESTS/quillon-standin.exe" "$dir/Quillon.exe"
  # The stand-in outlives the wait limit, so only the limit can end the launcher.
  LANG=$1 LC_ALL=$1 QUILLON_STANDIN_MS=60000 QUILLON_STARTER_WAIT_MS=8000 \
    wine "$dir/QuillonStarter.exe" >/dev/null 2>&1 &
  local launcher=$!
  local probe
  probe=$(LANG=$1 LC_ALL=$1 wine "$TESTS/quillon-window-probe.exe" | tr -d '\r') || fail "no splash window ($1)"
  xwd -root -silent | convert xwd:- "$WORK/splash-$1.png"
  echo "$probe" | sed 's/^/   /'

  expect_contains "$probe" "caption $2" "caption ($1)"
  expect_contains "$probe" "client-size 640 480" "client size ($1)"
  read -r sw sh < <(awk '/^screen/ {print $2, $3}' <<<"$probe")
  read -r l t r b < <(awk '/^window-rect/ {print $2, $3, $4, $5}' <<<"$probe")
  [ $(( (l + r) / 2 - sw / 2 )) -ge -1 ] && [ $(( (l + r) / 2 - sw / 2 )) -le 1 ] || fail "not centred horizontally: $l $r ($1)"
  [ $(( (t + b) / 2 - sh / 2 )) -ge -1 ] && [ $(( (t + b) / 2 - sh / 2 )) -le 1 ] || fail "not centred vertically: $t $b ($1)"
  style=$(awk '/^style/ {print $2}' <<<"$probe"); exstyle=$(awk '/^exstyle/ {print $2}' <<<"$probe")
  (( (style & 0x80000000) && (style & 0x40000) && !(style & 0xC00000) )) || fail "style $style ($1)"
  (( exstyle & 0x8 )) || fail "not topmost: $exstyle ($1)"
  bar=$(awk '/^bar / {print $2, $3}' <<<"$probe")
  [[ ${bar,,} == msctls_progress32* ]] && (( $(awk '{print $2}' <<<"$bar") & 0x8 )) || fail "no marquee bar: $bar ($1)"

  # The screenshot: the window's client area sits where the window manager says, the picture is
  # painted (not one flat colour), and the caption strip holds text.
  read -r ox oy < <(awk '/^client-origin/ {print $2, $3}' <<<"$probe")
  colours=$(convert "$WORK/splash-$1.png" -crop "640x437+$ox+$oy" +repage -format '%k' info:)
  [ "$colours" -gt 1000 ] || fail "splash picture not painted ($colours colours, $1)"
  convert "$WORK/splash-$1.png" -crop "640x19+$ox+$((oy + 437))" +repage "$WORK/caption-$1.png"
  colours=$(convert "$WORK/caption-$1.png" -format '%k' info:)
  [ "$colours" -gt 1 ] || fail "caption strip is empty ($1)"

  for _ in $(seq 1 50); do [ -s "$dir/standin-record.txt" ] && break; sleep 0.2; done
  record=$(tr -d '\r' < "$dir/standin-record.txt")
  pid=$(awk '/^pid/ {print $2}' <<<"$probe")
  expect_contains "$record" "-hStartQuillon $pid" "command line of the main application ($1)"
  expect_contains "$record" "Quillon Client $1" "working folder of the main application ($1)"
  # The wait limit ends the launcher while the main application still runs.
  for _ in $(seq 1 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$launcher" 2>/dev/null && fail "launcher still running after its wait limit ($1)"
  wineserver -k 2>/dev/null || true; wineserver -w
}
run_launcher de_DE.UTF-8 "Varnel Quillon wird gestartet, bitte haben Sie etwas Geduld ..."
run_launcher de_AT.UTF-8 "Varnel Quillon wird gestartet, bitte haben Sie etwas Geduld ..."
run_launcher en_US.UTF-8 "Quillon gets startet which will take a while ..."
cmp -s "$WORK/caption-de_DE.UTF-8.png" "$WORK/caption-en_US.UTF-8.png" && fail "German and English captions look the same"
echo "== wine: all passed"
