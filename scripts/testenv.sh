#!/usr/bin/env bash
# Throwaway backend for integration tests:
#   scripts/testenv.sh up <dir>     fresh cluster + platform SQL + migrations (no seed) + gateway
#   scripts/testenv.sh down <dir>   stop everything and delete the cluster
# `up` writes <dir>/env (KEY=value lines). The gateway binary comes from $KORVI_GATEWAY_BIN;
# without it only the database is started.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/pg.sh
. "$ROOT/scripts/lib/pg.sh"
# shellcheck source=scripts/lib/migrate.sh
. "$ROOT/scripts/lib/migrate.sh"
# shellcheck source=scripts/lib/service.sh
. "$ROOT/scripts/lib/service.sh"

usage() { echo "usage: $0 up|down <dir>" >&2; exit 2; }

[ $# -eq 2 ] || usage
CMD="$1"
mkdir -p "$2"
DIR="$(cd "$2" && pwd)"

# Where the cluster lives: inside <dir> unless the cluster owner cannot reach it
# (root running from a private folder), then in a private folder under the temp dir.
pgdata_of() {
  if [ -f "$DIR/pgdata" ]; then cat "$DIR/pgdata"; else echo "$DIR/pg"; fi
}

down() {
  korvi_service_stop "$DIR/gateway.pid"
  local pgdata; pgdata="$(pgdata_of)"
  korvi_pg_stop "$pgdata"
  # A server that no pg_ctl can reach any more (half-deleted folder) is stopped by its pid.
  if [ -f "$DIR/postmaster.pid" ]; then
    local pid; pid="$(cat "$DIR/postmaster.pid")"
    if [ -n "$pid" ] && [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null || true)" = "$(readlink -f "$KORVI_PG_BIN/postgres")" ]; then
      kill -INT "$pid" 2>/dev/null || true
      local i
      for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
  fi
  case "$pgdata" in
    "$DIR"/*) rm -rf "$pgdata" ;;
    */korvi-testenv.??????/pg)
       mv -f "$(dirname "$pgdata")/pg.log" "$DIR/pg.log" 2>/dev/null || true
       rm -rf "$(dirname "$pgdata")" ;;
  esac
  rm -rf "$DIR/data" "$DIR/env" "$DIR/pgdata" "$DIR/postmaster.pid"
}

up_failed() {
  local rc=$?
  [ "$rc" -eq 0 ] || down
  exit "$rc"
}

up() {
  local started=$SECONDS
  down   # a previous `up` without `down` leaves nothing behind
  # A failed bring-up stops what it started; the logs stay for the reader.
  trap up_failed EXIT
  local pgdata="$DIR/pg"
  if [ "$(id -u)" -eq 0 ] && ! korvi_pg_can_reach "$DIR"; then
    local tmp; tmp="$(mktemp -d "${TMPDIR:-/tmp}/korvi-testenv.XXXXXX")"
    chmod 711 "$tmp"
    pgdata="$tmp/pg"
    echo "$pgdata" > "$DIR/pgdata"
  fi

  local password secret anon service pg_port api_port url
  password="$(openssl rand -hex 24)"
  secret="$(korvi_random_secret)"
  anon="$(korvi_make_key anon "$secret")"
  service="$(korvi_make_key service_role "$secret")"
  pg_port="$(korvi_free_port)"
  api_port="$(korvi_free_port "$pg_port")"
  url="postgresql://postgres:$password@127.0.0.1:$pg_port/postgres"
  # The meeting service's keys and port: the gateway's functions sign with them; a test that
  # needs the service starts korvi-meet there itself.
  local meet_key meet_secret meet_port
  meet_key="testkey$(openssl rand -hex 6)"
  meet_secret="$(openssl rand -hex 32)"
  meet_port="$(korvi_free_port "$api_port")"

  korvi_pg_init "$pgdata" "$password" fast
  korvi_pg_configure "$pgdata" "$pg_port" fast
  korvi_pg_start "$pgdata" "$(dirname "$pgdata")/pg.log"
  head -1 "$pgdata/postmaster.pid" > "$DIR/postmaster.pid"
  korvi_pg_wait "$url"
  korvi_apply_platform "$url" "$ROOT"
  korvi_apply_migrations "$url" "$ROOT/supabase/migrations" >/dev/null

  mkdir -p "$DIR/data"
  write_env() {
    umask 077
    cat > "$DIR/env" <<ENV
KORVI_API_URL=http://127.0.0.1:$api_port
KORVI_API_PORT=$api_port
KORVI_ANON_KEY=$anon
KORVI_SERVICE_ROLE_KEY=$service
KORVI_JWT_SECRET=$secret
KORVI_DB_URL=$url
KORVI_PG_PORT=$pg_port
KORVI_DATA_DIR=$DIR/data
KORVI_MEET_PORT=$meet_port
KORVI_MEET_API_KEY=$meet_key
KORVI_MEET_API_SECRET=$meet_secret
ENV
  }
  (write_env)

  local gw="${KORVI_GATEWAY_BIN:-}"
  if [ -z "$gw" ] || [ ! -x "$gw" ]; then
    echo "testenv: database ready on port $pg_port; no gateway (KORVI_GATEWAY_BIN unset or missing)" >&2
    return 0
  fi
  local attempt
  for attempt in 1 2 3; do
    : > "$DIR/gateway.log"
    KORVI_DB_URL="$url" KORVI_JWT_SECRET="$secret" KORVI_ANON_KEY="$anon" \
      KORVI_SERVICE_ROLE_KEY="$service" KORVI_API_PORT="$api_port" KORVI_DATA_DIR="$DIR/data" \
      KORVI_API_URL="http://127.0.0.1:$api_port" \
      KORVI_MEET_PORT="$meet_port" KORVI_MEET_API_KEY="$meet_key" KORVI_MEET_API_SECRET="$meet_secret" \
      korvi_service_start "$DIR/gateway.pid" "$DIR/gateway.log" "$gw"
    if korvi_http_wait "http://127.0.0.1:$api_port/auth/v1/settings" "$anon" "$DIR/gateway.pid" 30; then
      break
    fi
    # Another process took the port after it was found free: try another one.
    if [ "$attempt" -lt 3 ] && grep -q "Address already in use" "$DIR/gateway.log"; then
      korvi_service_stop "$DIR/gateway.pid" 2>/dev/null || true
      api_port="$(korvi_free_port "$pg_port")"
      (write_env)
      continue
    fi
    tail -n 40 "$DIR/gateway.log" >&2 || true
    korvi_die "the gateway did not answer (log: $DIR/gateway.log)"
  done
  echo "testenv: ready in $((SECONDS - started)) s (API port $api_port, database port $pg_port)" >&2
}

case "$CMD" in
  up) up ;;
  down) down ;;
  *) usage ;;
esac
