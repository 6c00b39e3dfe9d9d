#!/bin/bash
# Cross-builds OpenSSL's static libraries for mingw-w64 from the upstream tarball of Debian's own
# openssl source package, once per machine: the result is cached outside the clone in
# $QUILLON_CACHE/openssl-mingw-<sha256 of the tarball> and reused by every later build.
# Prints the installation prefix (include/, lib/) as its last line.
#
# The tarball's address and checksum come from the archive's signed source index (a private deb-src
# list of the machine's own archive; /etc/apt is left untouched); the download is checked against
# that checksum before anything in it runs. Only the tarball is fetched: some mirrors lack the
# package's other files, and the build needs none of them.
set -euo pipefail

CACHE=${QUILLON_CACHE:-/var/cache/quillon}
APT_STATE=$CACHE/apt-src
mkdir -p "$CACHE"

apt_src() {
  apt-get -q -o Dir::Etc::SourceList="$APT_STATE/sources.list" -o Dir::Etc::SourceParts=- \
    -o Dir::State::Lists="$APT_STATE/lists" -o Dir::Cache="$APT_STATE/cache" \
    -o Dir::State::Status=/var/lib/dpkg/status "$@"
}

write_source_list() {
  # Same archives as the machine's own binary sources, as deb-src lines.
  mkdir -p "$APT_STATE/lists/partial" "$APT_STATE/cache/archives/partial"
  : > "$APT_STATE/sources.list.new"
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" | grep -E 'debian(-security)?[/ ]' \
      >> "$APT_STATE/sources.list.new" || true
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() { if (types ~ /deb/ && uris ~ /debian/) {
          n = split(suites, s, " ");
          for (i = 1; i <= n; i++) print "deb-src " (keyring ? "[signed-by=" keyring "] " : "") uris " " s[i] " " comps }
        types = uris = suites = comps = keyring = "" }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
      /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); keyring = $0 }
      END { flush() }' "$f" >> "$APT_STATE/sources.list.new"
  done
  if [ ! -s "$APT_STATE/sources.list.new" ]; then
    echo "openssl-mingw: no Debian archive found in /etc/apt" >&2
    exit 1
  fi
  mv "$APT_STATE/sources.list.new" "$APT_STATE/sources.list"
}

if [ ! -d "$APT_STATE/lists" ] || ! ls "$APT_STATE"/lists/*Sources* >/dev/null 2>&1; then
  write_source_list
  apt_src update >&2
fi

# The orig tarball's name and checksum, from the index alone (nothing is downloaded here).
uri_line=$(cd "$APT_STATE" && apt_src source --print-uris openssl 2>/dev/null | grep -E "openssl_[^' ]*\.orig\.tar\.[a-z]+'" | head -1)
if [ -z "$uri_line" ]; then
  echo "openssl-mingw: no openssl source package in the index" >&2
  exit 1
fi
url=$(echo "$uri_line" | awk '{print $1}' | tr -d "'")
tarball=$(echo "$uri_line" | awk '{print $2}')
sha256=$(echo "$uri_line" | grep -o 'SHA256:[0-9a-f]*' | cut -d: -f2)
if [ -z "$sha256" ]; then
  echo "openssl-mingw: the index gives no SHA256 for $tarball" >&2
  exit 1
fi
PREFIX=$CACHE/openssl-mingw-$sha256

if [ -f "$PREFIX/.complete" ]; then
  echo "$PREFIX"
  exit 0
fi

work=$(mktemp -d "$CACHE/openssl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
curl -fsSL -o "$work/$tarball" "$url"
echo "$sha256  $work/$tarball" | sha256sum -c --quiet -
tar -xf "$work/$tarball" -C "$work"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -1)

rm -rf "$PREFIX"
(
  cd "$src"
  ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests \
    --prefix="$PREFIX" --libdir=lib
  make -j"$(nproc)" build_libs
  make install_dev
) >&2
touch "$PREFIX/.complete"
echo "$PREFIX"
