#!/usr/bin/env bash
# Platform SQL, the migrations runner and the first migration, against a scratch database
# inside the test cluster (KORVI_TEST_ENV) or, run alone, a throwaway cluster of its own.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR/../../../

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
. "$ROOT/scripts/lib/pg.sh"
. "$ROOT/scripts/lib/migrate.sh"
. "$ROOT/scripts/lib/seed.sh"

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
DB="db_platform_$$_$RANDOM"
korvi_psql "$ADMIN_URL" -c "create database $DB" >/dev/null
URL="${ADMIN_URL%/*}/$DB"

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
# as_user UID SQL: one request the way the gateway runs it (role + claims, one transaction).
as_user() {
  korvi_psql "$URL" -At <<SQL 2>&1 | sed '/^$/d' || true
begin;
select set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{"sub":"$1","role":"authenticated"}', true) \\g /dev/null
$2;
commit;
SQL
}

# --- migrations runner -------------------------------------------------------------
korvi_apply_platform "$URL" "$ROOT"
check "first run applies every migration, in order" "$(korvi_apply_migrations "$URL" "$ROOT/supabase/migrations")" \
  "$(cd "$ROOT/supabase/migrations" && ls [0-9]*.sql | sort | sed 's/\.sql$//')"
before="$(q "select version || ' ' || applied_at from supabase_migrations.schema_migrations order by 1")"
korvi_apply_platform "$URL" "$ROOT"
check "second run applies nothing" "$(korvi_apply_migrations "$URL" "$ROOT/supabase/migrations")" ""
check "records untouched by the second run" \
  "$(q "select version || ' ' || applied_at from supabase_migrations.schema_migrations order by 1")" "$before"

mkdir -p "$WORK/mig"
cat > "$WORK/mig/9001_ok.sql" <<'SQL'
create table public.t_runner_ok (id int);
SQL
cat > "$WORK/mig/9002_broken.sql" <<'SQL'
create table public.t_runner_half (id int);
select 1 / 0;
SQL
out="$( (korvi_apply_migrations "$URL" "$WORK/mig") 2>/dev/null || echo failed)"
check "a failing migration stops the run" "$out" "$(printf '9001_ok\nfailed')"
check "its statements are rolled back" "$(q "select to_regclass('public.t_runner_half') is null")" "t"
check "and it is not recorded" \
  "$(q "select string_agg(version, ',' order by version) from supabase_migrations.schema_migrations where version like '9%'")" "9001"
echo 'select 1;' > "$WORK/mig/9002_broken.sql"
check "a fixed migration applies on the next run" "$(korvi_apply_migrations "$URL" "$WORK/mig")" "9002_broken"
echo 'create table public.t_runner_twin (id int);' > "$WORK/mig/9003_one.sql"
cp "$WORK/mig/9003_one.sql" "$WORK/mig/9003_two.sql"
check "two files with one version are refused" \
  "$( (korvi_apply_migrations "$URL" "$WORK/mig") 2>&1 | grep -o 'share version 9003'; q "select to_regclass('public.t_runner_twin') is null")" \
  "$(printf 'share version 9003\nt')"

# --- profiles from auth.users ---------------------------------------------------------
A="$(q "insert into auth.users (email, raw_user_meta_data) values (' Lucia.Ortega@Example.ES ', '{\"full_name\":\"  Lucía Ortega \"}') returning id" | head -1)"
B="$(q "insert into auth.users (email) values ('mateo@example.es') returning id" | head -1)"
check "profile from metadata, address lower-cased" \
  "$(q "select full_name || '|' || email || '|' || presence from public.profiles where id = '$A'")" \
  "Lucía Ortega|lucia.ortega@example.es|available"
check "profile without a name falls back to the address" \
  "$(q "select full_name from public.profiles where id = '$B'")" "mateo"
q "update auth.users set email = 'mateo.gil@example.es' where id = '$B'" >/dev/null
check "address change reaches the profile" "$(q "select email from public.profiles where id = '$B'")" "mateo.gil@example.es"
q "delete from auth.users where id = '$B'" >/dev/null
check "deleting the account deletes the profile" "$(q "select count(*) from public.profiles where id = '$B'")" "0"
B="$(q "insert into auth.users (email, raw_user_meta_data) values ('mateo@example.es', '{\"full_name\":\"Mateo Gil\"}') returning id" | head -1)"

# --- claims helpers -------------------------------------------------------------------
claims() { q "select set_config('request.jwt.claims', '$1', true) is null, auth.uid(), auth.role(), auth.email(), auth.jwt() ->> 'session_id'" | cut -d'|' -f2-; }
check "helpers read the claims JSON" \
  "$(claims "{\"sub\":\"$A\",\"role\":\"authenticated\",\"email\":\"a@x.es\",\"session_id\":\"s1\"}")" "$A|authenticated|a@x.es|s1"
check "anon claims have no user" "$(claims '{"role":"anon"}')" "|anon||"
check "no claims at all" "$(q "select auth.uid() is null, auth.role() is null, auth.jwt() is null")" "t|t|t"
check "legacy per-claim setting wins" \
  "$(q "select set_config('request.jwt.claim.sub', '$B', true) is null, set_config('request.jwt.claims', '{\"sub\":\"$A\"}', true) is null, auth.uid()" | cut -d'|' -f3)" "$B"

# --- row-level security on profiles ---------------------------------------------------
check "a user reads only their own profile" "$(as_user "$A" "select email from public.profiles order by 1")" "lucia.ortega@example.es"
check "another user's profile cannot be changed" \
  "$(as_user "$A" "with u as (update public.profiles set status_text = 'x' where id = '$B' returning 1) select count(*) from u")" "0"
check "own profile can be changed" \
  "$(as_user "$A" "update public.profiles set presence = 'dnd', appearance = 'dark', status_text = 'En terreno' where id = '$A' returning presence || appearance")" "dnddark"
check "the address is not the user's to edit" \
  "$(as_user "$A" "update public.profiles set email = 'boss@example.es' where id = '$A'" | grep -o 'permission denied for table profiles')" \
  "permission denied for table profiles"
check "nobody creates profiles by hand" \
  "$(as_user "$A" "insert into public.profiles (id) values (gen_random_uuid())" | grep -o 'permission denied for table profiles')" \
  "permission denied for table profiles"
check "unknown presence is refused" \
  "$(as_user "$A" "update public.profiles set presence = 'lunch' where id = '$A'" | grep -o 'violates check constraint')" \
  "violates check constraint"
check "status line is capped at 120 characters" \
  "$(as_user "$A" "update public.profiles set status_text = repeat('x', 121) where id = '$A'" | grep -o 'violates check constraint')" \
  "violates check constraint"
check "anon sees no profiles" \
  "$(korvi_psql "$URL" -At -c "begin; set local role anon; select count(*) from public.profiles; commit;" 2>&1)" "0"
check "updated_at moves on update" \
  "$(q "select updated_at > created_at from public.profiles where id = '$A'")" "t"
check "auth tables are closed to API roles" \
  "$(as_user "$A" "select count(*) from auth.users" | grep -o 'permission denied for table users')" "permission denied for table users"

# --- platform objects the other services rely on ---------------------------------------
check "change-feed publication exists" "$(q "select count(*) from pg_publication where pubname = 'supabase_realtime'")" "1"
check "service_role bypasses RLS" "$(q "select rolbypassrls from pg_roles where rolname = 'service_role'")" "t"
check "RLS on storage and realtime tables" \
  "$(q "select string_agg(relname || '=' || relrowsecurity, ',' order by relname) from pg_class where oid in ('storage.objects'::regclass, 'realtime.messages'::regclass)")" \
  "messages=true,objects=true"
check "storage path helpers" \
  "$(q "select storage.foldername('u1/photos/cat.png')::text, storage.filename('u1/photos/cat.png'), storage.extension('u1/photos/cat.PNG')")" \
  "{u1,photos}|cat.png|PNG"
check "realtime.topic() reads the channel setting" \
  "$(q "select set_config('realtime.topic', 'conv:1', true) is null, realtime.topic()" | cut -d'|' -f2)" "conv:1"
check "bcrypt through pgcrypto on the search path" \
  "$(q "select crypt('secreto', h) = h from (select crypt('secreto', gen_salt('bf', 4)) h) s")" "t"

# --- demo data ---------------------------------------------------------------------------
ACC="$WORK/demo-accounts.txt"
korvi_seed "$URL" "$ROOT/supabase/seed.sql" "$ACC" 2>/dev/null
check "accounts file is private" "$(stat -c %a "$ACC")" "600"
pairs="$(awk -F'\t' '!/^#/ { printf "(%s,%s),", q $1 q, q $2 q }' q="'" "$ACC" | sed 's/,$//')"
check "every listed password signs in, with a confirmed address and an identity" \
  "$(q "select bool_and(u.encrypted_password = crypt(a.pw, u.encrypted_password) and u.email_confirmed_at is not null
                        and exists (select 1 from auth.identities i where i.user_id = u.id and i.provider = 'email'))
        from (values $pairs) as a (email, pw) left join auth.users u using (email)")" "t"
check "passwords meet the product's rule" \
  "$(awk -F'\t' '!/^#/ && !($2 ~ /[A-Z]/ && $2 ~ /[a-z]/ && $2 ~ /[0-9]/ && length($2) >= 10) { print "weak: " $1 }' "$ACC")" ""
cp "$ACC" "$WORK/before.txt"
q "update supabase_migrations.seed_files set hash = 'changed'" >/dev/null
korvi_seed "$URL" "$ROOT/supabase/seed.sql" "$ACC" 2>/dev/null
check "a second seeding keeps accounts and passwords" "$(diff "$WORK/before.txt" "$ACC" && echo same)" "same"
check "seed is recorded" "$(q "select hash from supabase_migrations.seed_files")" "$(sha256sum "$ROOT/supabase/seed.sql" | cut -d' ' -f1)"

if [ "$FAILS" -ne 0 ]; then echo "$FAILS check(s) failed"; exit 1; fi
echo "all checks passed"
