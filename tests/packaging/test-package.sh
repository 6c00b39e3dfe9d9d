#!/bin/bash
# The Debian package of scripts/package.sh: its dependencies resolve on this Debian, it holds what
# an operator needs, and the server it installs starts with the sample configuration. The package
# is unpacked into a throw-away root rather than installed, so the machine is left as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."
DEB=$(ls "$PWD"/build/quillon_*_amd64.deb)
ROOT=$(mktemp -d)
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT
fail() { echo "test-package: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$DEB" Depends)
for library in libfbclient2 firebird3.0-server-core libssl3 libsystemd0 zlib1g; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
apt-get install --simulate "$DEB" >/dev/null || fail "its dependencies do not resolve"

dpkg-deb -x "$DEB" "$ROOT"
dpkg-deb -e "$DEB" "$ROOT/DEBIAN"
for file in usr/lib/quillon/QuillonAppserver usr/lib/quillon/quillon-scramble usr/bin/QuillonAppserver \
            usr/bin/quillon-scramble usr/bin/quillon-sql etc/quillon/connect.ini usr/lib/quillon/connect.ini \
            usr/share/doc/quillon/README.md usr/share/doc/quillon/PROTOCOL.md usr/share/doc/quillon/scale-out.md \
            DEBIAN/postinst DEBIAN/prerm; do
  [ -e "$ROOT/$file" ] || fail "missing $file"
done
grep -qx /etc/quillon/connect.ini "$ROOT/DEBIAN/conffiles" || fail "connect.ini is not a conffile"
# Closed until configured: the configuration (scrambled passwords) is not for every local user, and
# the server listens on loopback only.
mode=$(dpkg-deb -c "$DEB" | awk '$NF == "./etc/quillon/connect.ini" {print $1}')
[ "$mode" = "-rw-r-----" ] || fail "connect.ini has mode $mode, not -rw-r-----"
grep -qx 'ListenAddress=127.0.0.1' "$ROOT/etc/quillon/connect.ini" || fail "the shipped configuration does not listen on loopback only"

# The sample configuration, with free ports instead of 8080 and 9090 and the database in the root.
ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
read -r http admin <<<"$ports"
sed -i -e "s/^HTTPPort=8080/HTTPPort=$http/" -e "s/^AdminPort=9090/AdminPort=$admin/" \
  -e "s|^Database=/var/lib/quillon/|Database=$ROOT/var/lib/quillon/|" "$ROOT/etc/quillon/connect.ini"
mkdir -p "$ROOT/lock"
FIREBIRD_LOCK=$ROOT/lock "$ROOT/usr/lib/quillon/QuillonAppserver" 2>"$ROOT/stderr.log" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q '\[0x40000002\]' "$ROOT/stderr.log" && break
  kill -0 "$SERVER_PID" 2>/dev/null || fail "the server ended: $(cat "$ROOT/stderr.log")"
  sleep 0.2
done
grep -q '\[0x40000002\]' "$ROOT/stderr.log" || fail "the server did not start: $(cat "$ROOT/stderr.log")"
[ "$(curl -sf "http://127.0.0.1:$admin/live")" = ok ] || fail "/live did not answer ok"
# Loopback only: the machine's other addresses are not served.
other=$(hostname -I 2>/dev/null | awk '{print $1}')
if [ -n "$other" ] && [ "$other" != 127.0.0.1 ]; then
  ! curl -s -o /dev/null -X POST "http://$other:$http/" || fail "the server answers on $other"
fi
kill -TERM "$SERVER_PID"
wait "$SERVER_PID" || fail "the server did not end cleanly"
SERVER_PID=
echo "test-package: $(basename "$DEB") installs, holds what it should and starts"
