#!/usr/bin/env bash
# The local backend: a private PostgreSQL cluster under .local/ and the gateway.
#   scripts/backend.sh start       cluster + platform SQL + migrations + demo data + gateway
#   scripts/backend.sh stop        stop the gateway and the cluster
#   scripts/backend.sh reset       wipe the cluster and the stored objects, then start again
#   scripts/backend.sh status      what runs, on which ports
#   scripts/backend.sh demo-info   how to sign in with the demo accounts
# Normally called through ./dev backend ...; configuration from .local/config.env.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LOCAL="$ROOT/.local"
CONFIG="$LOCAL/config.env"
BUILD="${KORVI_BUILD_DIR:-$ROOT/build}"
ACCOUNTS="$LOCAL/demo-accounts.txt"
GATEWAY_BIN="$BUILD/backend/gateway/korvi-gateway"
GATEWAY_PID="$LOCAL/gateway.pid"
GATEWAY_LOG="$LOCAL/gateway.log"
MEET_BIN="$BUILD/meet/korvi-meet"
MEET_PID="$LOCAL/meet.pid"
MEET_LOG="$LOCAL/meet.log"

. "$ROOT/scripts/lib/pg.sh"
. "$ROOT/scripts/lib/migrate.sh"
. "$ROOT/scripts/lib/seed.sh"
. "$ROOT/scripts/lib/service.sh"

[ -f "$CONFIG" ] || korvi_die "no local configuration yet: run ./dev setup"
set -a
# shellcheck disable=SC1090
. "$CONFIG"
set +a
KORVI_DATA_DIR="${KORVI_DATA_DIR:-$LOCAL/data}"
export KORVI_DATA_DIR

# The cluster folder. As root the server runs as `postgres`, which must be able to
# traverse .local (mode 711: no listing; config.env itself stays 600). Where a parent
# folder shuts it out, the cluster lives under /var/lib/korvi-dev instead.
pgdata() {
  if [ -f "$LOCAL/pgdata" ]; then cat "$LOCAL/pgdata"; else echo "$LOCAL/pg"; fi
}

prepare_pgdata() {
  mkdir -p "$LOCAL"
  chmod 600 "$CONFIG"
  [ "$(id -u)" -eq 0 ] || { chmod 700 "$LOCAL"; return 0; }
  chmod 711 "$LOCAL"
  [ -f "$LOCAL/pgdata" ] && return 0
  if ! korvi_pg_can_reach "$LOCAL"; then
    local alt; alt="/var/lib/korvi-dev/$(printf '%s' "$ROOT" | sha256sum | cut -c1-12)"
    mkdir -p "$alt"; chmod 711 /var/lib/korvi-dev "$alt"
    echo "$alt/pg" > "$LOCAL/pgdata"
  fi
}

start_db() {
  local data; data="$(pgdata)"
  if [ ! -f "$data/PG_VERSION" ]; then
    korvi_log "creating the local database cluster (${data#"$ROOT"/})"
    rm -rf "$data"
    korvi_pg_init "$data" "$KORVI_DB_PASSWORD"
  fi
  korvi_pg_configure "$data" "$KORVI_PG_PORT"
  # A server still on the port of an earlier configuration is moved to the current one.
  if korvi_pg_running "$data" && [ "$(sed -n 4p "$data/postmaster.pid")" != "$KORVI_PG_PORT" ]; then
    korvi_pg_stop "$data"
  fi
  if ! korvi_pg_running "$data"; then
    korvi_log "starting PostgreSQL on 127.0.0.1:$KORVI_PG_PORT"
    PG_LOG="$(dirname "$data")/pg.log"
    korvi_pg_start "$data" "$PG_LOG"
  fi
  korvi_pg_wait "$KORVI_DB_URL"
  korvi_apply_platform "$KORVI_DB_URL" "$ROOT"
  local applied
  applied="$(korvi_apply_migrations "$KORVI_DB_URL" "$ROOT/supabase/migrations")"
  [ -z "$applied" ] || printf '%s\n' "$applied" | sed 's/^/    migration applied: /' >&2
  korvi_seed "$KORVI_DB_URL" "$ROOT/supabase/seed.sql" "$ACCOUNTS"
}

start_gateway() {
  [ -x "$GATEWAY_BIN" ] || korvi_die "the gateway is not built yet ($GATEWAY_BIN): run ./dev build"
  # A rebuilt gateway or a changed configuration replaces the running one.
  if korvi_service_alive "$GATEWAY_PID" \
      && { [ "$(readlink -f "$GATEWAY_BIN")" -nt "$GATEWAY_PID" ] || [ "$CONFIG" -nt "$GATEWAY_PID" ]; }; then
    korvi_log "restarting the gateway (new build or configuration)"
    korvi_service_stop "$GATEWAY_PID"
  fi
  if ! korvi_service_alive "$GATEWAY_PID"; then
    korvi_log "starting the gateway on $KORVI_API_URL"
    mkdir -p "$KORVI_DATA_DIR"
    korvi_service_start "$GATEWAY_PID" "$GATEWAY_LOG" "$GATEWAY_BIN"
  fi
  if ! korvi_http_wait "$KORVI_API_URL/auth/v1/settings" "$KORVI_ANON_KEY" "$GATEWAY_PID" 30; then
    tail -n 30 "$GATEWAY_LOG" >&2 || true
    korvi_die "the gateway does not answer (log: .local/gateway.log)"
  fi
}

# ---- meeting service: korvi-meet is started here the same way once meet/ builds it ----
start_meet() {
  [ -x "$MEET_BIN" ] || return 0
  if ! korvi_service_alive "$MEET_PID"; then
    korvi_log "starting the meeting service on 127.0.0.1:$KORVI_MEET_PORT"
    korvi_service_start "$MEET_PID" "$MEET_LOG" "$MEET_BIN"
  fi
  local i
  for ((i = 0; i < 100; i++)); do
    korvi_port_in_use "$KORVI_MEET_PORT" && return 0
    korvi_service_alive "$MEET_PID" || break
    sleep 0.1
  done
  tail -n 30 "$MEET_LOG" >&2 || true
  korvi_die "the meeting service does not answer (log: .local/meet.log)"
}
# ---------------------------------------------------------------------------------------

cmd_start() {
  start_db
  start_gateway
  start_meet
  korvi_log "backend ready: $KORVI_API_URL"
}

cmd_stop() {
  korvi_service_stop "$MEET_PID"
  korvi_service_stop "$GATEWAY_PID"
  korvi_pg_stop "$(pgdata)"
  korvi_log "backend stopped"
}

cmd_reset() {
  cmd_stop
  local data; data="$(pgdata)"
  korvi_log "wiping the local database and stored objects"
  case "$data" in
    "$LOCAL/pg" | /var/lib/korvi-dev/*/pg) rm -rf "$data" ;;
    *) korvi_die "unexpected cluster folder $data: remove it by hand" ;;
  esac
  rm -f "$ACCOUNTS"
  # Only a data folder inside .local is ours to wipe.
  case "$(readlink -m "$KORVI_DATA_DIR")" in
    "$LOCAL"/*) rm -rf "$KORVI_DATA_DIR" ;;
    *) korvi_log "kept $KORVI_DATA_DIR (outside .local)" ;;
  esac
  cmd_start
}

cmd_status() {
  local data; data="$(pgdata)"
  if korvi_pg_running "$data"; then
    echo "database:  running on 127.0.0.1:$KORVI_PG_PORT"
  else
    echo "database:  stopped"
  fi
  if korvi_service_alive "$GATEWAY_PID"; then
    local code
    code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 -H "apikey: $KORVI_ANON_KEY" "$KORVI_API_URL/auth/v1/settings" || true)"
    echo "gateway:   running on $KORVI_API_URL (pid $(cut -d' ' -f1 "$GATEWAY_PID"), /auth/v1/settings answers $code)"
  else
    echo "gateway:   stopped"
  fi
  if [ -x "$MEET_BIN" ]; then
    if korvi_service_alive "$MEET_PID"; then echo "meetings:  running on 127.0.0.1:$KORVI_MEET_PORT"; else echo "meetings:  stopped"; fi
  fi
}

cmd_demo_info() {
  [ -s "$ACCOUNTS" ] || korvi_die "no demo accounts yet: run ./dev backend start"
  echo
  echo "Cuentas de demostración (contraseñas generadas en esta instalación):"
  awk -F'\t' '!/^#/ && NF >= 2 { printf "  %-36s %-16s %s (%s)\n", $1, $2, $3, $4 }' "$ACCOUNTS"
  echo
  echo "Servidor: $KORVI_API_URL   (lista completa: .local/demo-accounts.txt)"
}

# ./dev setup narrows .local again: reopen it before any pg_ctl call.
prepare_pgdata

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  reset) cmd_reset ;;
  status) cmd_status ;;
  demo-info) cmd_demo_info ;;
  *) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
