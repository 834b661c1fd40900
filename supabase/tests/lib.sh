# shellcheck shell=bash
# Shared set-up of the database tests: a scratch database with the platform SQL and every
# migration, inside the test cluster (KORVI_TEST_ENV) or, run alone, a throwaway cluster.
# Sourced by the db_*.sh scripts next to it, which then use the helpers below.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$ROOT/scripts/lib/pg.sh"
. "$ROOT/scripts/lib/migrate.sh"

OWN_ENV=""
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${KORVI_DB_PID:-}" ] && { printf '\\q\n' >&8; wait "$KORVI_DB_PID"; } 2>/dev/null || true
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
DB="db_$(basename "$0" .sh | tr -c 'a-z0-9_\n' '_')_$$_$RANDOM"
# The server's own psql: Debian's wrapper costs a Perl start per call.
[ -x "$KORVI_PG_BIN/psql" ] && PATH="$KORVI_PG_BIN:$PATH"
korvi_psql "$ADMIN_URL" -c "create database $DB" >/dev/null
URL="${ADMIN_URL%/*}/$DB"
korvi_apply_platform "$URL" "$ROOT"
korvi_apply_migrations "$URL" "$ROOT/supabase/migrations" >/dev/null

FAILS=0
check() { # check LABEL ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then
    echo "ok    $1"
  else
    echo "FAIL  $1"; echo "      got:      $2"; echo "      expected: $3"
    FAILS=$((FAILS + 1))
  fi
}
finish() {
  if [ "$FAILS" -ne 0 ]; then echo "$FAILS check(s) failed"; exit 1; fi
  echo "all checks passed"
}

# Errors show as their message alone, so expectations read like what the user sees.
tidy() {
  sed -e '/^$/d' -e 's/^\(psql:[^ ]* \)\{0,1\}ERROR:  /ERROR: /' \
      -e '/^CONTEXT:/d' -e '/^PL\/pgSQL/d' -e '/^SQL statement/d'
}

# One psql session serves every check (a connection per check would dominate the run
# time). Each request ends with a marker line; errors do not stop the session.
coproc KORVI_DB { korvi_psql "$URL" -At -v ON_ERROR_STOP=0 2>&1; }
exec 7<&"${KORVI_DB[0]}" 8>&"${KORVI_DB[1]}"
sql() {
  printf '%s\n;\n\\echo __korvi_end__\n' "$1" >&8
  local line
  while IFS= read -r -t 60 line <&7; do
    [ "$line" = "__korvi_end__" ] && break
    printf '%s\n' "$line"
  done | tidy
}
q() { sql "$1"; }
# as_user UID SQL: one request the way the gateway runs it (role + claims, one transaction).
as_user() {
  sql "begin;
select set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{\"sub\":\"$1\",\"role\":\"authenticated\"}', true) \\g /dev/null
$2;
commit;"
}

# new_user EMAIL FULL_NAME: an account (its profile comes from the trigger); prints the id.
new_user() {
  q "insert into auth.users (email, raw_user_meta_data)
     values ('$1', jsonb_build_object('full_name', '$2')) returning id" | head -1
}

# new_org OWNER SLUG NAME: registered by its owner through the product's function.
new_org() {
  as_user "$1" "select public.create_organization('$3 SpA', '$3', '$2')" | head -1
}

# join_org ORG USER ROLE_KEY
join_org() {
  q "insert into public.memberships (org_id, user_id, role_id)
     select '$1', '$2', id from public.roles where org_id = '$1' and key = '$3'" >/dev/null
}

# channel_access UID TOPIC: what the realtime service would allow on that private
# channel, probed the way it does (visible probe row = may receive, insert = may send).
channel_access() {
  local out read write
  out="$(sql "begin;
insert into realtime.messages (id, topic, extension, private, event, payload)
values ('00000000-0000-4000-8000-0000000000aa', '$2', 'presence', true, 'probe', '{}');
select set_config('role', 'authenticated', true), set_config('realtime.topic', '$2', true),
       set_config('request.jwt.claims', '{\"sub\":\"$1\",\"role\":\"authenticated\"}', true) \\g /dev/null
select 'read=' || count(*) from realtime.messages where id = '00000000-0000-4000-8000-0000000000aa';
with w as (insert into realtime.messages (topic, extension, private) values ('$2', 'presence', true)
           returning 1)
select 'write=' || count(*) from w;
rollback;")"
  read="$(grep -o 'read=[0-9]*' <<<"$out" || echo read=?)"
  write="$(grep -o 'write=1' <<<"$out" || echo write=0)"
  echo "$read $write"
}
