#!/usr/bin/env bash
# Meetings: their RPCs, row security, live and ended states and the video allowance,
# exercised as each user the way the gateway runs a request, in a scratch database inside
# the test cluster (KORVI_TEST_ENV) or, run alone, a throwaway cluster of its own.
set -euo pipefail

SCRATCH_NAME=db_meetings
. "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"

korvi_apply_platform "$URL" "$ROOT"
korvi_apply_migrations "$URL" "$ROOT/supabase/migrations" >/dev/null

user() { q "insert into auth.users (email, raw_user_meta_data) values ('$1', '{\"full_name\":\"$2\"}') returning id" | head -1; }
OWNER1="$(user owner1@meet.test 'Olga Owner')"; W1="$(user w1@meet.test 'Wanda Uno')"
W2="$(user w2@meet.test 'Walter Dos')"; GUEST="$(user guest@meet.test 'Gina Guest')"
OWNER2="$(user owner2@meet.test 'Oscar Otro')"
company() { # company OWNER SLUG
  korvi_psql "$URL" -At <<SQL | tail -1
begin;
select set_config('request.jwt.claims', '{"sub":"$1","role":"authenticated"}', true) \\g /dev/null
select public.create_organization('$2 SpA', '$2', '$2');
commit;
SQL
}
ORG1="$(company "$OWNER1" andes-meet)"
ORG2="$(company "$OWNER2" brisa-meet)"
named OWNER1 W1 W2 GUEST OWNER2 ORG1 ORG2
q "insert into public.memberships (org_id, user_id, role_id)
   select '$ORG1', u, (select id from public.roles where org_id = '$ORG1' and key = k)
   from (values ('$W1'::uuid, 'worker'), ('$W2', 'worker'), ('$GUEST', 'guest')) v (u, k)" >/dev/null

# --- creating, codes, invitations ----------------------------------------------------------
M1="$(as_user "$W1" "select public.create_meeting('$ORG1', '  ', 'instant')")"
named M1
check "an instant meeting: default title, host row, scheduled now, 20 hex code" \
  "$(q "select title, kind, status, host_id = '$W1', scheduled_start is not null, invite_code ~ '^[0-9a-f]{20}$' from public.meetings where id = '$M1'")" \
  "Reunión instantánea|instant|scheduled|t|t|t"
CODE="$(q "select invite_code from public.meetings where id = '$M1'")"
check "codes come from a random source: 50 meetings, 50 codes" \
  "$(q "with m as (insert into public.meetings (org_id, title) select '$ORG2', 'x' from generate_series(1, 50) returning invite_code) select count(distinct invite_code) from m")" "50"
table_check "create and join" <<EOF
GUEST|select public.create_meeting('$ORG1', 'Sin permiso')|ERROR: No tienes permiso para crear reuniones.
OWNER2|select public.create_meeting('$ORG1', 'Otra empresa')|ERROR: No tienes permiso para crear reuniones.
W1|select public.create_meeting('$ORG1', 'Programada', 'scheduled')|ERROR: Las reuniones programadas se crean desde el calendario.
W2|select public.join_meeting_by_code(' ${CODE^^} ') = '$M1'|t
OWNER2|select public.join_meeting_by_code('$CODE')|ERROR: No encontramos una reunión con ese código en tus empresas.
W2|select public.join_meeting_by_code('${CODE:0:19}')|ERROR: El código tiene 20 caracteres (o pega el enlace completo).
W2|select role, invited from public.meeting_participants where meeting_id = '$M1' and user_id = auth.uid()|participant|f
OWNER2|select count(*) from public.meetings where org_id = '$ORG1'|0
OWNER2|select count(*) from public.meeting_participants where meeting_id = '$M1'|0
GUEST|select count(*) from public.meetings where id = '$M1'|0
W2|select count(*) from public.meetings where id = '$M1'|1
W2|select public.invite_to_meeting('$M1', array['$GUEST']::uuid[])|ERROR: Sólo quien administra la reunión puede invitar.
W1|select public.invite_to_meeting('$M1', array['$OWNER2']::uuid[])|ERROR: Sólo puedes invitar a personas de la empresa.
W1|select public.invite_to_meeting('$M1', array['$GUEST', '$W2']::uuid[])|
W1|select public.meeting_admin_room('$M1')|
W2|select public.meeting_admin_room('$M1')|ERROR: No administras esta reunión.
OWNER2|select public.meeting_admin_room('$M1')|ERROR: La reunión no existe o no tienes acceso.
EOF
invites="select count(*), count(distinct user_id), bool_and(link->>'meeting_id' = '$M1') from public.notifications where kind = 'meeting_invite'"
check "an invitation notifies each newly invited person, with the meeting id" "$(q "$invites")" "2|2|t"
as_user "$W1" "select public.invite_to_meeting('$M1', array['$GUEST']::uuid[])" >/dev/null
check "inviting again notifies nobody again" "$(q "$invites")" "2|2|t"

# --- heartbeat, session end, live and ended ---------------------------------------------------
mine="from public.meeting_participants where meeting_id = '$M1' and user_id = auth.uid()"
table_check "heartbeat" <<EOF
W2|select public.meeting_heartbeat('$M1', 'PA_w2')|
W2|select status from public.meetings where id = '$M1'|live
W2|select joined_at is not null, left_at is null $mine|t|t
OWNER2|select public.meeting_heartbeat('$M1', 'PA_x')|ERROR: La reunión no existe o no tienes acceso.
W2|select public.meeting_heartbeat('$M1', 'PA_w2b')|
W2|select public.meeting_session_left('$M1', 'PA_w2')|
W2|select left_at is null $mine|t
W2|select public.meeting_session_left('$M1', 'PA_w2b')|
W2|select left_at is not null $mine|t
W1|select public.cancel_meeting('$M1')|ERROR: Sólo se puede cancelar una reunión que aún no empieza.
W1|select count(*) from public.meeting_sessions|ERROR: permission denied for table meeting_sessions
EOF
# Nobody's heartbeat for more than 3 minutes: the next look at the company ends the call.
q "update public.meeting_sessions set started_at = now() - interval '5 minutes', last_seen_at = now() - interval '4 minutes', ended_at = null where meeting_id = '$M1'" >/dev/null
table_check "idle end" <<EOF
W1|select status from public.meetings where id = '$M1'|live
W1|select public.meeting_admin_room('$M1')|
W1|select status, ended_at is not null from public.meetings where id = '$M1'|ended|t
W1|select public.meeting_token_request('$M1', 'join')|ERROR: Esta reunión ya finalizó
EOF
check "the idle end closes the open sessions" \
  "$(q "select count(*) from public.meeting_sessions where meeting_id = '$M1' and ended_at is null")" "0"

# --- what the token function may do ---------------------------------------------------------
M2="$(as_user "$W1" "select public.create_meeting('$ORG1', 'Diseño')")"
M3="$(as_user "$W1" "select public.create_meeting('$ORG1', 'Cancelada')")"
named M2 M3
as_user "$W1" "select public.cancel_meeting('$M3')" >/dev/null
table_check "token requests" <<EOF
W2|select public.meeting_token_request('$M2', 'join') - 'identity' - 'room'|{"name": "Walter Dos", "title": "Diseño", "is_host": false, "ttl_minutes": 240}
W1|select public.meeting_token_request('$M2', 'join')->>'is_host'|true
W2|select public.meeting_token_request('$M2', 'join')->>'identity' = auth.uid()::text|t
OWNER2|select public.meeting_token_request('$M2', 'join')|ERROR: La reunión no existe o no tienes acceso.
W2|select public.meeting_token_request('$M3', 'join')|ERROR: Esta reunión fue cancelada
W2|select public.meeting_token_request('$M2', 'end')|ERROR: Sólo el anfitrión puede hacer esto.
W2|select public.meeting_token_request('$M2', 'remove')|ERROR: Sólo el anfitrión puede hacer esto.
W2|select public.meeting_token_request('$M2', 'bailar')|ERROR: Acción no válida.
EOF
# A full room and a used-up allowance.
q "update public.video_settings set max_participants = 1" >/dev/null
as_user "$W1" "select public.meeting_heartbeat('$M2', 'PA_w1')" >/dev/null
table_check "limits" <<EOF
W2|select public.meeting_token_request('$M2', 'join')|ERROR: La reunión está llena (máximo 1 personas).
W1|select public.meeting_token_request('$M2', 'join')->>'title'|Diseño
EOF
q "update public.video_settings set max_participants = 50, monthly_minutes_budget = 10" >/dev/null
q "update public.meeting_sessions set started_at = last_seen_at - interval '11 minutes' where sid = 'PA_w1'" >/dev/null
table_check "budget" <<EOF
W2|select public.meeting_token_request('$M2', 'join')|ERROR: Supera el plan gratuito de LiveKit (máx. 5.000 minutos y 50 GB al mes).
W1|update public.video_settings set monthly_minutes_budget = 4000 returning 1|
W1|select count(*) from public.video_settings|0
EOF
check "values above the free tier are refused by name" \
  "$(q "update public.video_settings set monthly_minutes_budget = 9000" | grep -o video_budget_free | head -1)" "video_budget_free"
q "update public.video_settings set monthly_minutes_budget = 5000" >/dev/null
CODE2="$(q "select invite_code from public.meetings where id = '$M2'")"
table_check "end" <<EOF
W1|select public.meeting_token_request('$M2', 'end')->>'room' = '$M2'|t
W1|select status from public.meetings where id = '$M2'|ended
W1|select count(*) from public.meeting_participants where meeting_id = '$M2' and joined_at is not null and left_at is null|0
W2|select public.meeting_heartbeat('$M2', 'PA_late')|ERROR: La reunión ya no está activa.
W2|select public.join_meeting_by_code('$CODE2')|ERROR: Esta reunión ya finalizó
EOF

if [ "$FAILS" -ne 0 ]; then echo "$FAILS check(s) failed"; exit 1; fi
echo "all checks passed"
