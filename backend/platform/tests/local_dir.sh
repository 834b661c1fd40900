#!/usr/bin/env bash
# The private folder helper of ./dev setup: narrowing .local must not cut off a database
# that runs inside it as another user (root runs the cluster as `postgres`).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
. "$ROOT/scripts/lib/pg.sh"

WORK="$(mktemp -d)"
DATA="$WORK/local/pg"
cleanup() { korvi_pg_stop "$DATA" || true; rm -rf "$WORK"; }
trap cleanup EXIT
FAILS=0
check() {
  if [ "$2" == "$3" ]; then echo "ok    $1"; else echo "FAIL  $1"; echo "      got: $2"; echo "      expected: $3"; FAILS=$((FAILS + 1)); fi
}

mkdir -p "$WORK/own"
touch "$WORK/own/config.env"
korvi_private_dir "$WORK/own"
if [ "$(id -u)" -ne 0 ]; then
  check "a folder holding only the caller's files is private" "$(stat -c %a "$WORK/own")" "700"
  echo "not root: no cluster of another user can live here; nothing more to check"
  exit $((FAILS > 0))
fi

chmod 711 "$WORK"
mkdir -p "$WORK/local"
chmod 711 "$WORK/local"
password="$(openssl rand -hex 12)"
port=5432
korvi_pg_init "$DATA" "$password" fast
korvi_pg_configure "$DATA" "$port" fast
# Only the socket inside the cluster folder: no TCP port to share with parallel tests.
echo "listen_addresses = ''" | korvi_as_pg tee -a "$DATA/korvi.conf" >/dev/null
korvi_pg_start "$DATA" "$WORK/local/pg.log"
db() { PGCONNECT_TIMEOUT=10 psql -h "$DATA" -p "$port" -U postgres -X -q -At -c "$1" postgres; }
for ((i = 0; i < 100; i++)); do db 'select 1' >/dev/null 2>&1 && break; sleep 0.1; done

korvi_private_dir "$WORK/local"
check "a folder with another user's cluster stays traversable" "$(stat -c %a "$WORK/local")" "711"
# A checkpoint rewrites pg_control: it fails when the server can no longer reach its folder.
check "the running cluster still works" "$(db 'checkpoint' 2>&1; db 'select 1' 2>&1)" "1"
check "and is still running" "$(korvi_pg_running "$DATA" && echo yes)" "yes"
[ "$FAILS" -eq 0 ] && echo "all checks passed"
exit $((FAILS > 0))
