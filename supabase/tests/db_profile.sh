#!/usr/bin/env bash
# The profile page's server side: the private phone seen by its owner only, the rules on what a
# user writes on their profile, and the personal sessions (listed, the current one marked, one
# closed with its refresh tokens, never someone else's).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ANA="$(new_user ana@p.example 'Ana Díaz')"
BETO="$(new_user beto@p.example 'Beto Lagos')"
ORG="$(new_org "$ANA" perfil-a 'Perfil A')"
join_org "$ORG" "$BETO" worker

# --- Private phone ---------------------------------------------------------------------------
as_user "$ANA" "insert into public.profile_private (id, phone) values ('$ANA', '  +56 9 1111 2222 ')
                on conflict (id) do update set phone = excluded.phone" >/dev/null
check "the phone is stored trimmed" \
  "$(q "select phone from public.profile_private where id = '$ANA'")" "+56 9 1111 2222"
check "its owner reads it" \
  "$(as_user "$ANA" "select count(*) from public.profile_private")" "1"
check "a colleague does not" \
  "$(as_user "$BETO" "select count(*) from public.profile_private")" "0"
check "nobody writes another's row" \
  "$(as_user "$BETO" "insert into public.profile_private (id, phone) values ('$ANA', '1')")" \
  'ERROR: new row violates row-level security policy for table "profile_private"'
as_user "$ANA" "insert into public.profile_private (id, phone) values ('$ANA', '   ')
                on conflict (id) do update set phone = excluded.phone" >/dev/null
check "a blank phone is stored as null" \
  "$(q "select coalesce(phone, 'null') from public.profile_private where id = '$ANA'")" "null"

# --- Profile rules, as a table: update | expected answer | expected stored value -------------
while IFS='|' read -r label update expect column stored; do
  check "$label" "$(as_user "$ANA" "update public.profiles set $update where id = '$ANA' returning 'ok'")" "$expect"
  [ -n "$column" ] && check "$label: stored" \
    "$(q "select coalesce($column, 'null') from public.profiles where id = '$ANA'")" "$stored"
done <<'TABLE'
a one-letter name is refused|full_name = ' A '|ERROR: El nombre debe tener al menos 2 caracteres.|full_name|Ana Díaz
an empty name is refused|full_name = ''|ERROR: El nombre debe tener al menos 2 caracteres.|full_name|Ana Díaz
a two-letter name is kept, trimmed|full_name = ' Al '|ok|full_name|Al
an unknown time zone is refused|timezone = 'Marte/Olympus'|ERROR: Zona horaria desconocida.|timezone|null
a known time zone is kept|timezone = 'America/Santiago'|ok|timezone|America/Santiago
a status of 121 characters is refused|status_text = repeat('x', 121)|ERROR: new row for relation "profiles" violates check constraint "profiles_status_text_check"||
a status of 120 characters is kept|status_text = repeat('x', 120)|ok|char_length(status_text)::text|120
a blank status is stored as null|status_text = '   '|ok|status_text|null
TABLE

# --- Sessions ----------------------------------------------------------------------------------
S1=00000000-0000-4000-8000-000000000001
S2=00000000-0000-4000-8000-000000000002
S3=00000000-0000-4000-8000-000000000003
S4=00000000-0000-4000-8000-000000000004
SB=00000000-0000-4000-8000-0000000000b0
q "insert into auth.sessions (id, user_id, created_at, updated_at, user_agent, ip, not_after) values
   ('$S1', '$ANA', now() - interval '2 days', now() - interval '1 minute', 'Mozilla/5.0 (Macintosh)', '10.0.0.1', null),
   ('$S2', '$ANA', now() - interval '1 day', now() - interval '1 hour', null, null, null),
   ('$S3', '$ANA', now() - interval '9 days', now() - interval '8 days', 'old', null, now() - interval '1 day'),
   ('$S4', '$ANA', now() - interval '3 days', now() - interval '5 hours', 'tablet', null, null),
   ('$SB', '$BETO', now(), now(), 'beto', null, null);
   insert into auth.refresh_tokens (token, user_id, session_id) values ('rt-s2', '$ANA', '$S2')" >/dev/null
as_ana_in() { # as_ana_in SESSION SQL: a call made with a token of that sign-in
  sql "begin;
select set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{\"sub\":\"$ANA\",\"role\":\"authenticated\",\"session_id\":\"$1\"}', true) \\g /dev/null
$2;
commit;"
}
check "my_sessions lists the live sign-ins, this one first and marked" \
  "$(as_ana_in "$S1" "select id || ' ' || coalesce(ip, '-') || ' ' || is_current from public.my_sessions()" | tr '\n' ';')" \
  "$S1 10.0.0.1 true;$S2 - false;$S4 - false;"
check "then by latest activity" \
  "$(as_ana_in "$S2" "select id || ' ' || is_current from public.my_sessions()" | tr '\n' ';')" \
  "$S2 true;$S1 false;$S4 false;"
check "this sign-in cannot be closed as another" \
  "$(as_ana_in "$S1" "select public.revoke_my_session('$S1')")" \
  "ERROR: Para salir en este dispositivo usa «Cerrar esta sesión»."
check "another user's sign-in is not found" \
  "$(as_ana_in "$S1" "select public.revoke_my_session('$SB')")" "ERROR: Esa sesión ya no está activa."
check "and stays" "$(q "select count(*) from auth.sessions where id = '$SB'")" "1"
as_ana_in "$S1" "select public.revoke_my_session('$S2')" >/dev/null
check "closing one removes it with its refresh tokens" \
  "$(q "select (select count(*) from auth.sessions where id = '$S2') || ' ' ||
               (select count(*) from auth.refresh_tokens where session_id = '$S2')")" "0 0"
check "anonymous callers may not list sessions" \
  "$(sql "begin; set local role anon; select count(*) from public.my_sessions(); commit;" | head -1)" \
  "ERROR: permission denied for function my_sessions"

finish
