#!/usr/bin/env bash
# Sourced by database tests: a scratch database inside the test cluster (KORVI_TEST_ENV) or,
# run alone, a throwaway cluster of its own, and the helpers that run SQL as each user the way
# the gateway runs a request. Set SCRATCH_NAME before sourcing to name the database.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$ROOT/scripts/lib/pg.sh"
. "$ROOT/scripts/lib/migrate.sh"

OWN_ENV=""
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${ADMIN_URL:-}" ] && korvi_psql "$ADMIN_URL" -c "drop database if exists $DB with (force)" >/dev/null 2>&1 || true
  [ -n "$OWN_ENV" ] && "$ROOT/scripts/testenv.sh" down "$OWN_ENV" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if [ -z "${KORVI_TEST_ENV:-}" ] || [ ! -f "$KORVI_TEST_ENV" ]; then
  OWN_ENV="$WORK/env-dir"
  KORVI_GATEWAY_BIN="" "$ROOT/scripts/testenv.sh" up "$OWN_ENV" 2>/dev/null
  KORVI_TEST_ENV="$OWN_ENV/env"
fi
ADMIN_URL="$(sed -n 's/^KORVI_DB_URL=//p' "$KORVI_TEST_ENV")"
DB="${SCRATCH_NAME:-db_scratch}_$$_$RANDOM"
korvi_psql "$ADMIN_URL" -c "create database $DB" >/dev/null
URL="${ADMIN_URL%/*}/$DB"
export PGTZ=UTC
# The server's own psql: Debian's wrapper costs a Perl start per call.
[ -x "$KORVI_PG_BIN/psql" ] && PATH="$KORVI_PG_BIN:$PATH"
IDS=()

FAILS=0
check() { # check LABEL ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then
    echo "ok    $1"
  else
    echo "FAIL  $1"; echo "      got:      $2"; echo "      expected: $3"
    FAILS=$((FAILS + 1))
  fi
}
q() { korvi_psql "$URL" -At -c "$1" 2>&1 || true; }
# A request's output, or "ERROR: <message>" alone when it failed.
result() {
  if grep -q 'ERROR:' <<<"$1"; then
    sed -n 's/^.*ERROR:  /ERROR: /p' <<<"$1" | head -1
  else
    sed '/^$/d' <<<"$1"
  fi
}
# request UID SQL: the statements of one request the way the gateway runs it (role and
# claims set locally, one transaction). UID "anon@ADDRESS" is a caller without an account,
# coming from that address (the edge's X-Forwarded-For).
request() {
  if [[ "$1" == anon@* ]]; then
    printf '%s\n' "begin;" \
      "select set_config('role', 'anon', true), set_config('request.jwt.claims', '{\"role\":\"anon\"}', true), set_config('request.headers', '{\"x-forwarded-for\":\"${1#anon@}\"}', true) \\g /dev/null" \
      "$2;" "commit;"
    return
  fi
  printf '%s\n' "begin;" \
    "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '{\"sub\":\"$1\",\"role\":\"authenticated\"}', true) \\g /dev/null" \
    "$2;" "commit;"
}
as_user() { result "$(request "$1" "$2" | korvi_psql "$URL" -At -f - 2>&1 || true)"; }
# named VAR...: ids that labels show by name instead of by value.
named() { IDS+=("$@"); }
pretty() {
  local s="$1" v
  for v in "${IDS[@]}"; do s="${s//${!v}/$v}"; done
  printf '%s' "$s"
}
# table_check LABEL: reads "USER|sql|expected" lines (no other "|") from stdin and runs
# them in order, each as its own request, in one session.
table_check() {
  local who sql expected line n=0 i
  local -a whos=() sqls=() exps=() outs=()
  while IFS='|' read -r who sql expected; do
    [ -z "$who" ] && continue
    whos+=("$who"); sqls+=("$sql"); exps+=("$expected")
  done
  for i in "${!whos[@]}"; do
    echo '\echo @@case'
    request "${!whos[$i]}" "${sqls[$i]}"
  done > "$WORK/cases.sql"
  while IFS= read -r line; do
    if [ "$line" = "@@case" ]; then n=$((n + 1)); outs[n - 1]=""; continue; fi
    if [ "$n" -gt 0 ]; then outs[n - 1]+="$line"$'\n'; fi
  done < <(korvi_psql "$URL" -At -v ON_ERROR_STOP=0 -f "$WORK/cases.sql" 2>&1 || true)
  for i in "${!whos[@]}"; do
    check "$1 as ${whos[$i]}: $(pretty "${sqls[$i]}")" "$(result "${outs[$i]:-}")" "${exps[$i]}"
  done
}
