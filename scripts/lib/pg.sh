# shellcheck shell=bash
# Shared helpers for the private PostgreSQL clusters (local backend and test environments).
# Sourced by scripts/backend.sh and scripts/testenv.sh; expects `set -euo pipefail`.

KORVI_PG_BIN="${KORVI_PG_BIN:-/usr/lib/postgresql/15/bin}"

korvi_log() { printf '\033[1;36m==>\033[0m %s\n' "$*" >&2; }
korvi_die() { printf '\033[1;31merror:\033[0m %s\n' "$*" >&2; exit 1; }

# PostgreSQL refuses to run as root: the server and its tools then run as the
# `postgres` system user that Debian's server package creates.
korvi_pg_user() {
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || korvi_die "running as root needs the 'postgres' system user (install postgresql-15)"
    echo postgres
  else
    id -un
  fi
}

korvi_as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# korvi_private_dir DIR: DIR readable by its owner only, unless something inside belongs to
# another user (the cluster runs as `postgres` under root): that user must keep traversing
# it, or a running server loses its own files. Then no listing, traversal only (711).
korvi_private_dir() {
  local dir="$1" me foreign
  mkdir -p "$dir"
  me="$(id -u)"
  foreign="$(find "$dir" -mindepth 1 -maxdepth 2 ! -uid "$me" -print -quit 2>/dev/null || true)"
  if [ -n "$foreign" ] || [ "$me" -eq 0 ]; then
    chmod 711 "$dir"
  else
    chmod 700 "$dir"
  fi
}

# True when the cluster owner can reach (traverse) every folder leading to $1.
korvi_pg_can_reach() {
  korvi_as_pg test -x "$1" 2>/dev/null
}

korvi_b64url() { openssl base64 -A | tr '+/' '-_' | tr -d '='; }

# HS256 JWT for a fixed role (the project's anon / service-role keys).
korvi_make_key() {
  local role="$1" secret="$2" header payload sig
  header=$(printf '{"alg":"HS256","typ":"JWT"}' | korvi_b64url)
  payload=$(printf '{"iss":"supabase","ref":"local","role":"%s","iat":%s,"exp":%s}' \
    "$role" "$(date +%s)" 4102444800 | korvi_b64url)
  sig=$(printf '%s.%s' "$header" "$payload" | openssl dgst -sha256 -hmac "$secret" -binary | korvi_b64url)
  printf '%s.%s.%s' "$header" "$payload" "$sig"
}

korvi_random_secret() { openssl rand -base64 48 | tr -d '\n=+/' | cut -c1-64; }

korvi_port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A free loopback port picked at random, so parallel environments rarely collide. It is taken
# below the kernel's ephemeral range: a port there can be handed to any outgoing connection
# between this check and the server's bind.
korvi_free_port() {
  local exclude="${1:-}" p i low=32768 base=20000 span
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  span=$((low - base))
  if [ "$span" -lt 2000 ]; then base=10000; span=$((low > 12000 ? low - base : 40000)); fi
  for ((i = 0; i < 200; i++)); do
    p=$((base + (RANDOM * 32768 + RANDOM) % span))
    [ "$p" = "$exclude" ] && continue
    korvi_port_in_use "$p" || { echo "$p"; return 0; }
  done
  korvi_die "no free loopback port found"
}

# korvi_pg_init DATADIR PASSWORD [fast]: a new cluster whose superuser `postgres` has PASSWORD.
# The socket lives inside DATADIR (mode 700, so only the owner reaches it), which is
# why `trust` on the socket is safe; TCP on 127.0.0.1 needs the password.
korvi_pg_init() {
  local datadir="$1" password="$2" fast="${3:-}" owner pwfile nosync=()
  owner="$(korvi_pg_user)"
  [ "$fast" = fast ] && nosync=(--no-sync)
  mkdir -p "$datadir"
  chmod 700 "$datadir"
  [ "$(id -u)" -eq 0 ] && chown "$owner": "$datadir"
  pwfile="$(mktemp)"
  printf '%s\n' "$password" > "$pwfile"
  chmod 600 "$pwfile"
  [ "$(id -u)" -eq 0 ] && chown "$owner": "$pwfile"
  if ! korvi_as_pg "$KORVI_PG_BIN/initdb" -D "$datadir" -U postgres --pwfile="$pwfile" \
      --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 "${nosync[@]}" \
      >"$datadir.initdb.log" 2>&1; then
    rm -f "$pwfile"
    cat "$datadir.initdb.log" >&2
    korvi_die "initdb failed for $datadir"
  fi
  rm -f "$pwfile" "$datadir.initdb.log"
}

# korvi_pg_configure DATADIR PORT [fast]: settings both kinds of cluster share.
korvi_pg_configure() {
  local datadir="$1" port="$2" fast="${3:-}" sockdir="$1"
  # Unix socket paths are limited to ~107 bytes; past that only TCP is offered.
  [ ${#sockdir} -gt 90 ] && sockdir=""
  {
    echo "# Written by scripts/lib/pg.sh; regenerated on every start."
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $port"
    echo "unix_socket_directories = '$sockdir'"
    # Logical decoding for the realtime change feed (wal2json). Debian's server only
    # loads output plugins listed in output_plugin_libraries (default pgoutput and
    # test_decoding; creating a wal2json slot otherwise fails with "may not be used as
    # an output plugin"). Builds without that setting load any plugin.
    echo "wal_level = logical"
    if [[ "$(korvi_as_pg "$KORVI_PG_BIN/postgres" --describe-config 2>/dev/null || true)" == *$'\n'output_plugin_libraries$'\t'* ]]; then
      echo "output_plugin_libraries = 'pgoutput, test_decoding, wal2json'"
    fi
    echo "max_replication_slots = 16"
    echo "max_wal_senders = 16"
    echo "max_connections = 200"
    echo "timezone = 'UTC'"
    echo "log_timezone = 'UTC'"
    if [ "$fast" = fast ]; then
      # Throwaway clusters: durability buys nothing there. synchronous_commit stays on:
      # logical decoding only sees flushed WAL, and asynchronous commits would hold
      # change-feed events back by up to wal_writer_delay (with fsync off a flush is cheap).
      echo "fsync = off"
      echo "full_page_writes = off"
      echo "shared_buffers = 32MB"
    fi
  } | korvi_as_pg tee "$datadir/korvi.conf" >/dev/null
  grep -q "^include_if_exists = 'korvi.conf'" "$datadir/postgresql.conf" \
    || echo "include_if_exists = 'korvi.conf'" | korvi_as_pg tee -a "$datadir/postgresql.conf" >/dev/null
}

# The postmaster named by the cluster's pid file is alive and really is PostgreSQL.
korvi_pg_running() {
  local pid
  pid="$(head -1 "$1/postmaster.pid" 2>/dev/null || true)"
  [ -n "$pid" ] && [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null || true)" = "$(readlink -f "$KORVI_PG_BIN/postgres")" ]
}

# korvi_pg_start DATADIR LOGFILE: starts (if not running) and waits until it accepts connections.
korvi_pg_start() {
  local datadir="$1" logfile="$2"
  korvi_pg_running "$datadir" && return 0
  # A postmaster.pid left by a crash or a restarted machine blocks the start, also
  # when its pid now belongs to some other program.
  if [ -f "$datadir/postmaster.pid" ]; then
    rm -f "$datadir/postmaster.pid"
  fi
  if [ "$(id -u)" -eq 0 ]; then
    touch "$logfile"; chown postgres: "$logfile"
  fi
  korvi_as_pg "$KORVI_PG_BIN/pg_ctl" -D "$datadir" -l "$logfile" -w -t 60 -s start >/dev/null \
    || { tail -n 30 "$logfile" >&2 || true; korvi_die "PostgreSQL did not start (log: $logfile)"; }
}

korvi_pg_stop() {
  local datadir="$1"
  [ -d "$datadir" ] || return 0
  if korvi_pg_running "$datadir"; then
    korvi_as_pg "$KORVI_PG_BIN/pg_ctl" -D "$datadir" -m fast -w -t 30 -s stop >/dev/null 2>&1 \
      || korvi_as_pg "$KORVI_PG_BIN/pg_ctl" -D "$datadir" -m immediate -w -t 30 -s stop >/dev/null 2>&1 || true
  fi
}

# psql against a connection URL; the password travels in the URL, never on a log line.
korvi_psql() {
  local url="$1"; shift
  PGOPTIONS="${PGOPTIONS:-} -c client_min_messages=warning" PGCONNECT_TIMEOUT=10 psql "$url" -X -q -v ON_ERROR_STOP=1 "$@"
}

# korvi_pg_wait URL: until the server answers queries over TCP.
korvi_pg_wait() {
  local url="$1" i
  for ((i = 0; i < 100; i++)); do
    korvi_psql "$url" -Atc 'select 1' >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  korvi_die "the database does not answer"
}
