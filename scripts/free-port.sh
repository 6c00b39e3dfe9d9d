# Loopback port helpers, sourced by the scripts that start servers for tests and benchmarks.

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port nothing listens on, below the ephemeral range: client connections leave thousands of
# ports there in TIME_WAIT, and a listener cannot bind one of them even though nothing answers.
free_port() {
  local p low
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range
  for _ in $(seq 1 50); do
    p=$((10000 + RANDOM % (low - 10000)))
    port_in_use "$p" || { echo "$p"; return 0; }
  done
  echo "no free port found" >&2; return 1
}
