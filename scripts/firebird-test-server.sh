#!/bin/bash
# A private Firebird 3 server on loopback for the TCP tests: its own configuration, security
# database, lock folder and SYSDBA password under FB_HOME; nothing in /etc is changed and the
# packaged service is not used.
#
#   firebird-test-server.sh start   set up FB_HOME afresh, start the server, wait for its port
#   firebird-test-server.sh stop    stop the server started from FB_HOME
#   firebird-test-server.sh restart stop it and start it again, FB_HOME with its databases kept
#
# FB_HOME (default /tmp/quillon-fbtest), FB_PORT (default: a free port) and FB_PASS (default: a
# random password) may be set. The port and the password are written to FB_HOME/port and
# FB_HOME/password (readable by the owner only) for the tests; databases go to FB_HOME/data.
set -euo pipefail
FB_HOME=${FB_HOME:-/tmp/quillon-fbtest}
FB_SYS=/usr/lib/x86_64-linux-gnu/firebird/3.0

fb_env() {
  export FIREBIRD=$FB_HOME/root        # firebird.conf, databases.conf, plugins.conf, firebird.msg
  export FIREBIRD_LOCK=$FB_HOME/lock   # must be shared by everything that opens the same files
  export FIREBIRD_TMP=$FB_HOME/tmp
}

source "$(dirname "${BASH_SOURCE[0]}")/free-port.sh"

fb_setup() {
  fb_env
  rm -rf "$FB_HOME"
  mkdir -p "$FIREBIRD" "$FIREBIRD_LOCK" "$FIREBIRD_TMP" "$FB_HOME/data"
  chmod 700 "$FB_HOME"
  ln -s "$FB_SYS/firebird.msg" "$FIREBIRD/firebird.msg"
  # The character sets beyond the built-in ones (WIN1252 and the like) live in the intl module,
  # which the configuration names under the root. A copy, not a link: the engine resolves a
  # linked module to its real path, which no longer matches the configured one, and then
  # reports those character sets as not installed.
  mkdir "$FIREBIRD/intl"
  cp "$FB_SYS/intl/libfbintl.so" "$FIREBIRD/intl/"
  cp /etc/firebird/3.0/plugins.conf /etc/firebird/3.0/fbintl.conf "$FIREBIRD/"
  cat > "$FIREBIRD/firebird.conf" <<CONF
RemoteServicePort = $FB_PORT
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $FB_HOME/root/security3.fdb
ServerMode = Super
IpcName = QUILLON_FB_$FB_PORT
UdfAccess = None
WireCrypt = Enabled
CONF
  cat > "$FIREBIRD/databases.conf" <<CONF
security.db = $FB_HOME/root/security3.fdb
{
  RemoteAccess = false
}
CONF
  # The security database and SYSDBA are made embedded: no server yet, no password checked.
  isql-fb -q -user SYSDBA <<SQL
create database '$FB_HOME/root/security3.fdb';
SQL
  isql-fb -q -user SYSDBA "$FB_HOME/root/security3.fdb" <<SQL
create or alter user SYSDBA password '$FB_PASS' using plugin Srp;
commit;
SQL
  (umask 077; echo "$FB_PORT" > "$FB_HOME/port"; printf '%s\n' "$FB_PASS" > "$FB_HOME/password")
}

fb_start() {
  fb_env
  /usr/sbin/firebird > "$FB_HOME/server.out" 2>&1 &
  echo $! > "$FB_HOME/server.pid"
  for _ in $(seq 1 300); do   # up to ~30 s on a loaded machine
    port_in_use "$FB_PORT" && return 0
    kill -0 "$(cat "$FB_HOME/server.pid")" 2>/dev/null || { echo "firebird died"; cat "$FB_HOME/server.out"; return 1; }
    sleep 0.1
  done
  echo "firebird did not open port $FB_PORT"; return 1
}

fb_stop() {
  local pid
  pid=$(cat "$FB_HOME/server.pid" 2>/dev/null) || return 0
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = firebird ] || return 0   # gone, or the id was reused
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

case "${1:-}" in
  start)
    fb_stop   # a server left over from an earlier run of the same FB_HOME
    FB_PORT=${FB_PORT:-$(free_port)}
    FB_PASS=${FB_PASS:-$(head -c 18 /dev/urandom | base64 | tr -d '/+=')}
    fb_setup
    fb_start
    ;;
  stop)
    fb_stop
    ;;
  restart)
    fb_stop
    FB_PORT=$(cat "$FB_HOME/port")
    fb_start
    ;;
  *)
    echo "usage: $0 start|stop|restart" >&2; exit 2
    ;;
esac
