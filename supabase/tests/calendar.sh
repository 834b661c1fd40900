#!/usr/bin/env bash
# Calendar and meeting tables, their row security and RPCs, exercised as each user the
# way the gateway runs a request, in a scratch database inside the test cluster
# (KORVI_TEST_ENV) or, run alone, a throwaway cluster of its own.
set -euo pipefail

SCRATCH_NAME=db_calendar
. "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"

korvi_apply_platform "$URL" "$ROOT"
korvi_apply_migrations "$URL" "$ROOT/supabase/migrations" >/dev/null

# --- two companies ------------------------------------------------------------------
user() { q "insert into auth.users (email, raw_user_meta_data) values ('$1', '{\"full_name\":\"$2\"}') returning id" | head -1; }
OWNER1="$(user owner1@cal.test 'Olga Owner')"; MANAGER="$(user manager@cal.test 'Mario Manager')"
W1="$(user w1@cal.test 'Wanda Uno')"; W2="$(user w2@cal.test 'Walter Dos')"
GUEST="$(user guest@cal.test 'Gina Guest')"; OWNER2="$(user owner2@cal.test 'Oscar Otro')"
q "update public.profiles set timezone = 'America/Santiago' where id = '$W2'" >/dev/null
company() { # company OWNER SLUG
  korvi_psql "$URL" -At <<SQL | tail -1
begin;
select set_config('request.jwt.claims', '{"sub":"$1","role":"authenticated"}', true) \\g /dev/null
select public.create_organization('$2 SpA', '$2', '$2');
commit;
SQL
}
ORG1="$(company "$OWNER1" andes-cal)"
ORG2="$(company "$OWNER2" brisa-cal)"
named OWNER1 MANAGER W1 W2 GUEST OWNER2 ORG1 ORG2
q "insert into public.memberships (org_id, user_id, role_id)
   select '$ORG1', u, (select id from public.roles where org_id = '$ORG1' and key = k)
   from (values ('$MANAGER'::uuid, 'admin'), ('$W1', 'worker'), ('$W2', 'worker'), ('$GUEST', 'guest')) v (u, k)" >/dev/null

event() { # event OWNER-UID ORG CALENDAR TITLE START END [extra columns and values]
  q "insert into public.calendar_events (org_id, created_by, calendar, title, starts_at, ends_at, timezone${7:-})
     values ('$2', '$1', '$3', '$4', '$5', '$6', 'America/Santiago'${8:-}) returning id" | head -1
}
P1="$(event "$W1" "$ORG1" personal 'Revisión 1:1' '2031-03-10 12:00Z' '2031-03-10 13:00Z')"
P2="$(event "$W1" "$ORG1" personal 'Dentista' '2031-03-10 15:00Z' '2031-03-10 16:00Z')"
O1="$(event "$MANAGER" "$ORG1" org 'Asamblea' '2031-03-11 14:00Z' '2031-03-11 15:00Z')"
O2="$(event "$OWNER1" "$ORG1" org 'Cierre de mes' '2031-03-12 14:00Z' '2031-03-12 15:00Z')"
X1="$(event "$OWNER2" "$ORG2" org 'Brisa general' '2031-03-10 12:00Z' '2031-03-10 13:00Z')"
X2="$(event "$OWNER2" "$ORG2" personal 'Brisa privado' '2031-03-10 12:00Z' '2031-03-10 13:00Z')"
named P1 P2 O1 O2 X1 X2
q "insert into public.event_attendees (event_id, user_id, org_id) values ('$P1', '$W2', '$ORG1')" >/dev/null

# --- who reads which events ------------------------------------------------------------
titles="select coalesce(string_agg(title, ',' order by title), '-') from public.calendar_events"
table_check "reads" <<EOF
W1|$titles|Asamblea,Cierre de mes,Dentista,Revisión 1:1
W2|$titles|Asamblea,Cierre de mes,Revisión 1:1
MANAGER|$titles|Asamblea,Cierre de mes
OWNER1|$titles|Asamblea,Cierre de mes
OWNER2|$titles|Brisa general,Brisa privado
W2|select count(*) from public.event_attendees where event_id = '$P1'|1
OWNER2|select count(*) from public.event_attendees|0
EOF
check "anon reads no events" \
  "$(korvi_psql "$URL" -At -c "begin; set local role anon; select count(*) from public.calendar_events; commit;" 2>&1 | grep -o 'permission denied' | head -1)" \
  "permission denied"

# --- who writes which events: the organiser, or calendar.org_manage for company events ----
ins="insert into public.calendar_events (org_id, created_by, calendar, title, starts_at, ends_at, timezone) values"
upd="with u as (update public.calendar_events set title = concat(title, '!') where id ="
del="with d as (delete from public.calendar_events where id ="
NO_ROW='ERROR: new row violates row-level security policy for table "calendar_events"'
table_check "writes" <<EOF
W1|$ins ('$ORG1', '$W1', 'personal', 'Gimnasio', '2031-03-13 10:00Z', '2031-03-13 11:00Z', 'UTC') returning calendar|personal
W1|$ins ('$ORG1', '$W1', 'org', 'Fiesta', '2031-03-13 10:00Z', '2031-03-13 11:00Z', 'UTC') returning 1|ERROR: No tienes permiso para gestionar el calendario de la empresa.
W1|$ins ('$ORG2', '$W1', 'personal', 'Intruso', '2031-03-13 10:00Z', '2031-03-13 11:00Z', 'UTC') returning 1|$NO_ROW
W1|$ins ('$ORG1', '$W2', 'personal', 'Suplantado', '2031-03-13 10:00Z', '2031-03-13 11:00Z', 'UTC') returning 1|$NO_ROW
W1|$ins ('$ORG1', '$W1', 'personal', 'Marte', '2031-03-13 10:00Z', '2031-03-13 11:00Z', 'Mars/Olympus') returning 1|ERROR: La zona horaria no es válida.
W1|$ins ('$ORG1', '$W1', 'personal', 'Al revés', '2031-03-13 10:00Z', '2031-03-13 09:00Z', 'UTC') returning 1|ERROR: new row for relation "calendar_events" violates check constraint "calendar_events_end_after_start"
MANAGER|$ins ('$ORG1', '$MANAGER', 'org', 'Capacitación', '2031-03-14 13:00Z', '2031-03-14 15:00Z', 'America/Santiago') returning calendar|org
MANAGER|$upd '$O2' returning 1) select count(*) from u|1
MANAGER|$upd '$P1' returning 1) select count(*) from u|0
MANAGER|$del '$P2' returning 1) select count(*) from d|0
W1|$upd '$O1' returning 1) select count(*) from u|0
W2|$upd '$P1' returning 1) select count(*) from u|0
W2|$del '$P1' returning 1) select count(*) from d|0
W1|$upd '$P1' returning 1) select count(*) from u|1
W1|update public.calendar_events set calendar = 'org' where id = '$P2'|ERROR: No tienes permiso para gestionar el calendario de la empresa.
MANAGER|update public.calendar_events set calendar = 'personal' where id = '$O2'|$NO_ROW
W1|update public.calendar_events set exdates = array_append(exdates, '2031-03-10 12:00Z') where id = '$P1' returning cardinality(exdates)|1
W1|update public.calendar_events set status = 'cancelled' where id = '$P1'|ERROR: permission denied for table calendar_events
W1|update public.calendar_events set color = '#FF0000' where id = '$P1'|ERROR: permission denied for table calendar_events
W1|update public.calendar_events set org_id = '$ORG2' where id = '$P1'|ERROR: permission denied for table calendar_events
OWNER2|$upd '$O1' returning 1) select count(*) from u|0
MANAGER|$del '$O2' returning 1) select count(*) from d|1
EOF

# --- attendees: managers invite, people answer for themselves; invitations notify ---------
notifs() { q "select coalesce(string_agg(kind || '|' || title || '|' || (link ->> 'event_id'), ';' order by created_at), '-')
              from public.notifications where user_id = '$1' and kind like 'event_%'"; }
check "an attendee inserted when the event is created is notified" "$(notifs "$W2")" "event_invite|Invitación: Revisión 1:1|$P1"
check "the invitation names who invited and when, in the reader's zone" \
  "$(q "select body from public.notifications where user_id = '$W2' and kind = 'event_invite'")" \
  "Wanda Uno te invitó · lun 10 mar · 09:00"
PAST="$(event "$W1" "$ORG1" personal 'Pasado' '2020-01-06 12:00Z' '2020-01-06 13:00Z')"
named PAST
att="insert into public.event_attendees (event_id, user_id, org_id"
table_check "attendees" <<EOF
W1|$att) values ('$P2', '$W2', '$ORG1') returning response|pending
W1|$att, response) values ('$P2', '$W1', '$ORG1', 'accepted') on conflict (event_id, user_id) do nothing returning response|accepted
W1|$att, response) values ('$P2', '$W1', '$ORG1', 'declined') on conflict (event_id, user_id) do nothing returning response|
W1|$att) values ('$P2', '$OWNER2', '$ORG1') returning 1|ERROR: La persona no pertenece a esta empresa.
W1|$att, response) values ('$P2', '$GUEST', '$ORG1', 'accepted') returning 1|ERROR: new row violates row-level security policy for table "event_attendees"
W1|$att) values ('$PAST', '$W2', '$ORG1') returning 1|1
W1|$att) values ('$P2', '$GUEST', '$ORG2') returning org_id = '$ORG1'|t
W2|$att) values ('$P1', '$GUEST', '$ORG1') returning 1|ERROR: new row violates row-level security policy for table "event_attendees"
MANAGER|$att) values ('$P1', '$GUEST', '$ORG1')|ERROR: new row violates row-level security policy for table "event_attendees"
W2|update public.event_attendees set response = 'accepted' where event_id = '$P2' and user_id = '$W2' returning response|accepted
W2|with u as (update public.event_attendees set response = 'declined' where event_id = '$P2' and user_id = '$W1' returning 1) select count(*) from u|0
W2|update public.event_attendees set user_id = '$GUEST' where event_id = '$P2' and user_id = '$W2'|ERROR: permission denied for table event_attendees
W2|update public.event_attendees set response = 'maybe' where event_id = '$P2' and user_id = '$W2'|ERROR: new row for relation "event_attendees" violates check constraint "event_attendees_response_check"
W2|select string_agg(user_id::text, ',' order by user_id) = (select string_agg(u::text, ',' order by u) from unnest(array['$W1', '$W2', '$GUEST']::uuid[]) u) from public.event_attendees where event_id = '$P2'|t
W1|with d as (delete from public.event_attendees where event_id = '$P2' and user_id = '$GUEST' returning 1) select count(*) from d|1
EOF
check "invitations reach the invited only: none for the organiser's own row or a past event" \
  "$(notifs "$W2"; notifs "$W1")" "$(printf 'event_invite|Invitación: Revisión 1:1|%s;event_invite|Invitación: Dentista|%s\n-' "$P1" "$P2")"
check "an invited person withdraws" \
  "$(as_user "$W2" "with d as (delete from public.event_attendees where event_id = '$P2' and user_id = '$W2' returning 1) select count(*) from d")" "1"
check "after withdrawing, the personal event is out of sight" \
  "$(as_user "$W2" "select count(*) from public.calendar_events where id = '$P2'")" "0"

# --- reminders: personal rows; firing once per occurrence ---------------------------------
rem="insert into public.event_reminders (event_id, user_id, org_id, minutes_before) values"
R1="$(as_user "$W2" "$rem ('$O1', '$W2', '$ORG1', 10) returning id")"
SERIES="$(event "$MANAGER" "$ORG1" org 'Daily' '2031-03-10 12:00Z' '2031-03-10 12:15Z' ', rrule, exdates' ", 'FREQ=DAILY;INTERVAL=1', '{2031-03-12 12:00:00.250Z}'")"
R2="$(as_user "$W2" "$rem ('$SERIES', '$W2', '$ORG1', 0) returning id")"
named R1 SERIES R2
table_check "reminders" <<EOF
W2|$rem ('$P2', '$W2', '$ORG1', 10) returning 1|ERROR: new row violates row-level security policy for table "event_reminders"
W2|$rem ('$O1', '$W1', '$ORG1', 5) returning 1|ERROR: new row violates row-level security policy for table "event_reminders"
W2|$rem ('$O1', '$W2', '$ORG1', 10) returning 1|ERROR: duplicate key value violates unique constraint "event_reminders_event_id_user_id_minutes_before_key"
W2|update public.event_reminders set last_fired_for = now() where id = '$R1'|ERROR: permission denied for table event_reminders
W1|select count(*) from public.event_reminders|0
W1|select public.fire_event_reminder('$R1', '2031-03-11 14:00Z')|ERROR: El recordatorio no existe.
EOF

fire() { as_user "$W2" "select public.fire_event_reminder('$1', '$2')"; }
check "first call for an occurrence fires, the repeat does nothing" \
  "$(fire "$R1" '2031-03-11 14:00Z'; fire "$R1" '2031-03-11 14:00Z'; fire "$R1" '2031-03-11 13:00Z')" "$(printf 't\nf\nf')"
reminders() { q "select coalesce(string_agg(title || '|' || body || '|' || (link ->> 'event_id'), ';' order by created_at), '-')
                 from public.notifications where user_id = '$W2' and kind = 'event_reminder'"; }
check "one event_reminder notification with the event in its link" "$(reminders)" \
  "Recordatorio: Asamblea|Comienza en 10 minutos · mar 11 mar · 11:00|$O1"
check "last_fired_for records the occurrence" \
  "$(as_user "$W2" "select last_fired_for from public.event_reminders where id = '$R1'")" "2031-03-11 14:00:00+00"

# Two devices at once: the second waits for the first and then sees it fired.
slow_fire() {
  korvi_psql "$URL" -At <<SQL 2>&1 | sed '/^$/d'
begin;
select set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{"sub":"$W2","role":"authenticated"}', true) \\g /dev/null
select public.fire_event_reminder('$R2', '2031-03-11 12:00Z');
select pg_sleep(0.3) \\g /dev/null
commit;
SQL
}
slow_fire > "$WORK/fire1" & p1=$!
slow_fire > "$WORK/fire2" & p2=$!
wait "$p1" "$p2"
check "concurrent calls for one occurrence: exactly one fires" "$(cat "$WORK/fire1" "$WORK/fire2" | sort | tr '\n' ' ')" "f t "
check "a later occurrence fires again; an exdated one (to the millisecond) never does" \
  "$(fire "$R2" '2031-03-12 12:00:00.250Z'; fire "$R2" '2031-03-13 12:00Z')" "$(printf 'f\nt')"
q "update public.calendar_events set status = 'cancelled' where id = '$SERIES'" >/dev/null
check "a cancelled event does not fire" "$(fire "$R2" '2031-03-14 12:00Z')" "f"
check "reminder notifications: one per fired occurrence" \
  "$(q "select string_agg(body, ';' order by created_at) from public.notifications where user_id = '$W2' and kind = 'event_reminder'")" \
  "Comienza en 10 minutos · mar 11 mar · 11:00;Comienza ahora · mar 11 mar · 09:00;Comienza ahora · jue 13 mar · 09:00"

# --- availability: busy blocks without what they are ----------------------------------------
q "update public.calendar_events set status = 'confirmed' where id = '$SERIES'" >/dev/null
q "insert into public.event_attendees (event_id, user_id, org_id, response) values ('$SERIES', '$W2', '$ORG1', 'accepted')" >/dev/null
DECL="$(event "$OWNER1" "$ORG1" org 'Rechazada' '2031-03-10 18:00Z' '2031-03-10 19:00Z')"
q "insert into public.event_attendees (event_id, user_id, org_id, response) values ('$DECL', '$W2', '$ORG1', 'declined')" >/dev/null
event "$W2" "$ORG1" personal 'Feriado' '2031-03-10 03:00Z' '2031-03-11 03:00Z' ', all_day' ', true' >/dev/null
event "$W2" "$ORG1" personal 'Serie vieja' '2031-01-06 12:00Z' '2031-01-06 13:00Z' ', rrule, recurrence_until' ", 'FREQ=WEEKLY;INTERVAL=1;BYDAY=MO', '2031-02-01Z'" >/dev/null
event "$W2" "$ORG1" personal 'Marca' '2031-03-10 10:00Z' '2031-03-10 10:00Z' >/dev/null
avail="select user_id = '$W1' as w1, starts_at, ends_at, rrule, cardinality(exdates) from public.get_availability('$ORG1', array['$W1', '$W2', '$OWNER2', '$W2']::uuid[], '2031-03-10 10:00Z', '2031-03-11 00:00Z') order by 1, 2, 3"
check "creators and non-declining attendees are busy; all-day, declined, ended series and outsiders are not" \
  "$(as_user "$W2" "$avail" | tr '\n' ';')" \
  "f|2031-03-10 10:00:00+00|2031-03-10 10:00:00+00||0;f|2031-03-10 12:00:00+00|2031-03-10 12:15:00+00|FREQ=DAILY;INTERVAL=1|1;f|2031-03-10 12:00:00+00|2031-03-10 13:00:00+00||1;t|2031-03-10 12:00:00+00|2031-03-10 13:00:00+00||1;t|2031-03-10 15:00:00+00|2031-03-10 16:00:00+00||0;"
check "the result carries no title, place or id" \
  "$(q "select pg_get_function_result('public.get_availability(uuid,uuid[],timestamptz,timestamptz)'::regprocedure)")" \
  "TABLE(user_id uuid, starts_at timestamp with time zone, ends_at timestamp with time zone, rrule text, recurrence_until timestamp with time zone, exdates timestamp with time zone[])"
table_check "availability" <<EOF
OWNER2|select count(*) from public.get_availability('$ORG1', array['$W1']::uuid[], '2031-03-10Z', '2031-03-11Z')|ERROR: No perteneces a esta empresa.
W1|select count(*) from public.get_availability('$ORG1', array['$W1']::uuid[], '2031-03-11Z', '2031-03-10Z')|ERROR: El intervalo de disponibilidad no es válido.
EOF

# --- meetings attached to events ---------------------------------------------------------------
M1="$(as_user "$W1" "select public.create_meeting_for_event('$P1')")"
check "the event points at a new meeting that points back" \
  "$(q "select e.meeting_id = m.id, m.event_id = e.id, m.host_id = '$W1', m.status, m.invite_code ~ '^[0-9a-f]{20}$', m.title, m.scheduled_start
        from public.calendar_events e join public.meetings m on m.id = '$M1' where e.id = '$P1'")" \
  "t|t|t|scheduled|t|Revisión 1:1!|2031-03-10 12:00:00+00"
check "a repeated call keeps the attached meeting" "$(as_user "$W1" "select public.create_meeting_for_event('$P1') = '$M1'")" "t"
check "host and invited attendees become participants" \
  "$(q "select string_agg(role || ':' || invited, ',' order by role) from public.meeting_participants where meeting_id = '$M1'")" \
  "host:false,participant:true"
GEV="$(event "$GUEST" "$ORG1" personal 'Invitado' '2031-03-15 12:00Z' '2031-03-15 13:00Z')"
named M1 GEV
table_check "meetings" <<EOF
W2|select public.create_meeting_for_event('$P1')|ERROR: No tienes permiso para modificar este evento.
GUEST|select public.create_meeting_for_event('$GEV')|ERROR: No tienes permiso para crear reuniones.
OWNER2|select public.create_meeting_for_event('$P1')|ERROR: El evento no existe.
W2|select title from public.meetings|Revisión 1:1!
MANAGER|select count(*) from public.meetings|0
OWNER2|select count(*) from public.meeting_participants|0
W1|update public.meetings set status = 'live' where id = '$M1'|ERROR: permission denied for table meetings
EOF
as_user "$W1" "update public.calendar_events set title = 'Revisión trimestral', starts_at = '2031-03-10 13:00Z', ends_at = '2031-03-10 14:30Z' where id = '$P1'" >/dev/null
as_user "$W1" "insert into public.event_attendees (event_id, user_id, org_id) values ('$P1', '$GUEST', '$ORG1')" >/dev/null
as_user "$W2" "update public.event_attendees set response = 'declined' where event_id = '$P1' and user_id = '$W2'" >/dev/null
as_user "$W1" "select public.sync_meeting_from_event('$P1')" >/dev/null
check "sync copies the event's title and times, and follows the attendee list" \
  "$(q "select title || '|' || scheduled_start || '|' || scheduled_end || '|' ||
               (select string_agg(user_id::text, ',' order by role) from public.meeting_participants where meeting_id = m.id)
        from public.meetings m where id = '$M1'")" \
  "Revisión trimestral|2031-03-10 13:00:00+00|2031-03-10 14:30:00+00|$W1,$GUEST"
q "update public.meetings set status = 'live' where id = '$M1'" >/dev/null
as_user "$W1" "update public.calendar_events set title = 'Otra cosa' where id = '$P1'" >/dev/null
as_user "$W1" "select public.sync_meeting_from_event('$P1')" >/dev/null
check "a live meeting keeps its own record" "$(q "select title from public.meetings where id = '$M1'")" "Revisión trimestral"
M2="$(as_user "$MANAGER" "select public.create_meeting_for_event('$O1')")"
check "a company-calendar meeting is visible to every member" "$(as_user "$W2" "select count(*) from public.meetings where id = '$M2'")" "1"
as_user "$W1" "delete from public.calendar_events where id = '$P1'" >/dev/null
check "deleting the event leaves its meeting, detached" "$(q "select status, event_id is null from public.meetings where id = '$M1'")" "live|t"

# --- names the client embeds by, and the change feed ----------------------------------------
check "relation names for embedding" \
  "$(q "select string_agg(conname || '>' || confrelid::regclass, ',' order by conname) from pg_constraint
        where conname in ('meetings_host_pfk', 'meetings_event_id_fkey', 'calendar_events_meeting_id_fkey')")" \
  "calendar_events_meeting_id_fkey>meetings,meetings_event_id_fkey>calendar_events,meetings_host_pfk>profiles"
check "watched tables are published with whole old rows" \
  "$(q "select string_agg(c.relname || '=' || c.relreplident::text, ',' order by c.relname) from pg_publication_tables p
        join pg_class c on c.relname = p.tablename and c.relnamespace = 'public'::regnamespace
        where p.pubname = 'supabase_realtime' and p.tablename in ('calendar_events', 'event_attendees', 'event_reminders', 'meetings')")" \
  "calendar_events=f,event_attendees=f,event_reminders=f,meetings=f"

# --- demo data ----------------------------------------------------------------------------------
seed() { korvi_psql "$URL" -1 -At -f "$ROOT/supabase/seed.sql" >/dev/null 2>&1 && echo loaded; }
check "the demo data loads" "$(seed)" "loaded"
demo="select o.slug, bool_or(e.rrule like 'FREQ=WEEKLY%') and bool_or(e.rrule like 'FREQ=MONTHLY%'),
             bool_or(e.all_day), bool_or(e.timezone <> 'America/Santiago'), count(e.meeting_id),
             bool_or(e.calendar = 'personal'),
             (select count(distinct a.response) from public.event_attendees a where a.org_id = o.id),
             (select count(*) > 0 from public.event_reminders r where r.org_id = o.id)
      from public.organizations o join public.calendar_events e on e.org_id = o.id
      where o.slug in ('andesur', 'brisamar') group by o.id, o.slug order by 1"
check "each demo company: series, all-day, other zones, two meetings, every answer, reminders" \
  "$(q "$demo" | tr '\n' ';')" "andesur|t|t|t|2|t|4|t;brisamar|t|t|t|2|t|4|t;"
check "loading the demo data again adds no events" "$(seed; q "$demo" | tr '\n' ';')" \
  "$(printf 'loaded\nandesur|t|t|t|2|t|4|t;brisamar|t|t|t|2|t|4|t;')"

if [ "$FAILS" -ne 0 ]; then echo "$FAILS check(s) failed"; exit 1; fi
echo "all checks passed"
