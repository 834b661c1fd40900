#!/usr/bin/env bash
# The platform console in the database: every console function for staff only, suspended
# companies cut off from their data and restored, the plan's maximum of active people,
# usage figures and consumption alerts from real rows, the free-tier ceilings, the
# administrator rules, and the public access-request path with its bounds.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

STAFF="$(new_user staff@korvi.example 'Patricia Plataforma')"
STAFF2="$(new_user second@korvi.example 'Segundo Staff')"
OWNER="$(new_user owner@a.example 'Olga Dueña')"
WORKER="$(new_user worker@a.example 'Walter Núñez')"
BOTH="$(new_user both@a.example 'Berta Ambas')"
OWNER_B="$(new_user owner@b.example 'Bruno Otro')"
q "update auth.users set email_confirmed_at = now() where id <> '$STAFF2'" >/dev/null
q "insert into public.platform_admins (user_id) values ('$STAFF')" >/dev/null
A="$(new_org "$OWNER" empresa-a 'Andes Logística')"
B="$(new_org "$OWNER_B" empresa-b 'Brisa')"
join_org "$A" "$WORKER" worker
join_org "$A" "$BOTH" worker
join_org "$B" "$BOTH" worker
WORKER_ROLE="$(q "select id from public.roles where org_id = '$A' and key = 'worker'")"
REQ="$(sql "set role anon; select public.submit_access_request('access', 'Rosa Web', 'rosa@web.example', null, 'Rosa SpA', '10-50', 'Hola'); reset role" | head -1)"

as_anon() {
  sql "begin;
select set_config('role', 'anon', true), set_config('request.jwt.claims', '{\"role\":\"anon\"}', true) \\g /dev/null
$1;
commit;"
}
# call WHO SQL-CALL: "ok" when it ran, else the error.
call() {
  local stmt="select 'ok' from (select count(*) from $2) x"
  if [ "$1" = anon ]; then as_anon "$stmt"; else as_user "$1" "$stmt"; fi
}

# --- every console function: staff only ------------------------------------------------------
DENIED='ERROR: Sólo el equipo de KORVI puede hacer esto.'
while IFS='|' read -r fn args; do
  for who in OWNER WORKER anon; do
    uid="${!who:-anon}"
    check "$fn refused to ${who,,}" "$(call "$uid" "public.$fn($args)")" \
      "$([ "$who" = anon ] && echo "ERROR: permission denied for function $fn" || echo "$DENIED")"
  done
  check "$fn for staff" "$(call "$STAFF" "public.$fn($args)")" "ok"
done <<EOF
platform_overview|
platform_orgs|''
platform_set_org_status|'$B', 'active', null
platform_set_org_plan|'$B', 'ilimitado'
platform_update_plan|'ilimitado', 'Ilimitado', null
platform_users|'example'
platform_revoke_user_sessions|'$OWNER_B'
platform_org_roles|'$A'
platform_admin_list|
platform_add_admin|'owner@b.example'
platform_remove_admin|'$OWNER_B'
platform_set_access_request|'$REQ', 'contacted'
platform_create_user_check|'Nueva Persona', 'nueva@x.example', null, null
EOF

check "the console's internal helpers are not callable through the API" \
  "$(q "select coalesce(string_agg(p.proname || ' by ' || r, ', ' order by p.proname, r), 'none')
        from pg_proc p cross join unnest(array['anon', 'authenticated']) r
        where p.pronamespace = 'public'::regnamespace
          and p.proname in ('platform_guard', 'platform_audit', 'notify_platform_staff',
                            'record_consumption_alerts', 'egress_bytes_this_month',
                            'memberships_plan_limit', 'memberships_usage', 'files_usage_insert',
                            'files_usage_update', 'files_usage_delete', 'usage_alerts_after_write',
                            'settings_audit')
          and has_function_privilege(r, p.oid, 'execute')")" "none"
check "a member cannot write platform audit entries or notify staff" \
  "$(as_user "$WORKER" "select public.platform_audit('platform.org_suspended', null, null, null, '{}')") / $(as_user "$WORKER" "select public.notify_platform_staff('x', 'x', 'x', '{}')")" \
  "ERROR: permission denied for function platform_audit / ERROR: permission denied for function notify_platform_staff"

# The settings tables and the console's own tables are staff's alone as well.
while IFS='|' read -r label stmt; do
  check "$label" \
    "$(as_user "$OWNER" "$stmt") $(as_user "$WORKER" "$stmt") $(as_user "$STAFF" "$stmt")" "0 0 1"
done <<EOF
video_settings read|select count(*) from public.video_settings
storage_settings read|select count(*) from public.storage_settings
access_requests read|select count(*) from public.access_requests
video_settings update|with u as (update public.video_settings set max_participants = 40 where id returning 1) select count(*) from u
storage_settings update|with u as (update public.storage_settings set max_file_bytes = 52428800 where id returning 1) select count(*) from u
EOF
check "anon reads neither settings nor requests" \
  "$(as_anon "select count(*) from public.video_settings") / $(as_anon "select count(*) from public.access_requests")" \
  "ERROR: permission denied for table video_settings / ERROR: permission denied for table access_requests"

# --- suspension --------------------------------------------------------------------------------
CONV="$(as_user "$OWNER" "select public.create_conversation(p_org => '$A', p_kind => 'public', p_name => 'general')" | head -1)"
as_user "$WORKER" "insert into public.messages (org_id, conversation_id, body) values ('$A', '$CONV', 'hola')" >/dev/null
CONV_B="$(as_user "$OWNER_B" "select public.create_conversation(p_org => '$B', p_kind => 'public', p_name => 'general')" | head -1)"
as_user "$OWNER_B" "insert into public.messages (org_id, conversation_id, body) values ('$B', '$CONV_B', 'buenas')" >/dev/null
# What a member reaches of company A, and of B for the member of both.
view() {
  as_user "$1" "select (select count(*) from public.messages where org_id = '$A') || ' '
                    || (select count(*) from public.memberships where org_id = '$A') || ' '
                    || (select count(*) from public.profiles where id = '$OWNER' and '$1' <> '$OWNER')"
}
post() {
  as_user "$1" "insert into public.messages (org_id, conversation_id, body) values ('$A', '$CONV', 'otra') returning 'posted'" \
    | sed 's/.*row-level security.*/refused/'
}
check "before: the worker reads A's messages, colleagues and posts" "$(view "$WORKER") $(post "$WORKER")" "1 3 1 posted"
check "suspending needs a reason" \
  "$(as_user "$STAFF" "select public.platform_set_org_status('$A', 'suspended', '   ')")" \
  "ERROR: Escribe el motivo de la suspensión."
as_user "$STAFF" "select public.platform_set_org_status('$A', 'suspended', ' Impago reiterado ')" >/dev/null
check "suspended: no messages, no colleagues but oneself, no posting" \
  "$(view "$WORKER") $(post "$WORKER")" "0 1 0 refused"
check "suspended: RPCs refuse the members" \
  "$(as_user "$WORKER" "select public.reserve_file_upload('$A', 'a.txt', 10)") / $(as_user "$OWNER" "select public.storage_usage('$A')")" \
  "ERROR: No perteneces a esta empresa. / ERROR: No perteneces a esta empresa."
check "suspended: the member still reads the company's status, reason and own role (the frame's message)" \
  "$(as_user "$WORKER" "select o.status || '|' || o.suspended_reason || '|' || r.key
                        from public.memberships m join public.organizations o on o.id = m.org_id
                        join public.roles r on r.id = m.role_id
                        where m.org_id = '$A' and m.user_id = '$WORKER'")" \
  "suspended| Impago reiterado |worker"
check "suspended: another company of the same person is untouched" \
  "$(as_user "$BOTH" "select count(*) from public.messages where org_id = '$B'")" "1"
check "the console lists the company as suspended with its reason" \
  "$(as_user "$STAFF" "select status || '|' || suspended_reason from public.platform_orgs('andes')")" \
  "suspended| Impago reiterado "
as_user "$STAFF" "select public.platform_set_org_status('$A', 'active', null)" >/dev/null
check "reactivated: everything is back" "$(view "$WORKER") $(post "$WORKER")" "2 3 1 posted"
check "reactivating clears the reason" \
  "$(q "select status || '|' || coalesce(suspended_reason, '-') from public.organizations where id = '$A'")" "active|-"

# --- plan maximum of active people ---------------------------------------------------------------
NEWBIE="$(new_user newbie@a.example 'Nuevo Ingreso')"
q "update auth.users set email_confirmed_at = now() where id = '$NEWBIE'" >/dev/null
INV="$(as_user "$OWNER" "select id from public.create_invitation('$A', 'newbie@a.example', '$WORKER_ROLE')" | head -1)"
q "insert into public.plans (id, name, max_members) values ('tres', 'Tres', 3)" >/dev/null
as_user "$STAFF" "select public.platform_set_org_plan('$A', 'tres')" >/dev/null
check "changing the plan keeps the memberships" \
  "$(q "select count(*) from public.memberships where org_id = '$A' and status = 'active'")" "3"
check "a full plan refuses the next acceptance" \
  "$(as_user "$NEWBIE" "select public.accept_invitation('$INV')")" \
  "ERROR: La empresa alcanzó el máximo de personas de su plan."
q "update public.memberships set status = 'suspended' where org_id = '$A' and user_id = '$BOTH'" >/dev/null
check "with a place free the acceptance goes through" \
  "$(as_user "$NEWBIE" "select public.accept_invitation('$INV')")" "$A"
check "and reactivating the suspended member is refused while full" \
  "$(q "update public.memberships set status = 'active' where org_id = '$A' and user_id = '$BOTH'")" \
  "ERROR: La empresa alcanzó el máximo de personas de su plan."
as_user "$STAFF" "select public.platform_update_plan('tres', '  Tres o cuatro ', 4)" >/dev/null
check "a larger maximum lets the reactivation through; the name is stored trimmed" \
  "$(q "with u as (update public.memberships set status = 'active' where org_id = '$A' and user_id = '$BOTH' returning 1) select count(*) from u") $(q "select name from public.plans where id = 'tres'")" \
  "1 Tres o cuatro"
while IFS='|' read -r label args expected; do
  check "plans: $label" "$(as_user "$STAFF" "select public.$args")" "$expected"
done <<EOF
unknown plan for a company|platform_set_org_plan('$A', 'oro')|ERROR: El plan no existe.
unknown company|platform_set_org_plan('$STAFF', 'tres')|ERROR: La empresa no existe.
blank name|platform_update_plan('tres', '  ', 3)|ERROR: El nombre del plan debe tener entre 1 y 80 caracteres.
zero people|platform_update_plan('tres', 'Tres', 0)|ERROR: El máximo de personas debe ser 1 o más.
EOF
as_user "$STAFF" "select public.platform_update_plan('tres', 'Tres', null)" >/dev/null

# --- usage figures and alerts --------------------------------------------------------------------
# Company A: 100 + 200 stored, 25 in the trash, a 50-byte reservation; 30 + 15 participant
# minutes this month, 60 last month; 70 + 30 bytes downloaded this month, 999 last month.
q "insert into public.files (org_id, name, size_bytes, storage_path, uploaded_by, visibility, status, deleted_at)
   values ('$A', 'a', 100, 'p/a', '$OWNER', 'org', 'ready', null),
          ('$A', 'b', 200, 'p/b', '$OWNER', 'org', 'ready', null),
          ('$A', 'c', 25, 'p/c', '$OWNER', 'org', 'ready', now()),
          ('$A', 'd', 50, 'p/d', '$OWNER', 'org', 'pending', null),
          ('$B', 'e', 7, 'p/e', '$OWNER_B', 'org', 'ready', null)" >/dev/null
MEET="$(as_user "$OWNER" "select public.create_meeting('$A', 'Semanal')" | head -1)"
q "insert into public.meeting_sessions (meeting_id, sid, org_id, user_id, started_at, last_seen_at, ended_at)
   values ('$MEET', 's1', '$A', '$OWNER', date_trunc('month', now()) + interval '1 minute', now(), date_trunc('month', now()) + interval '31 minutes'),
          ('$MEET', 's2', '$A', '$WORKER', date_trunc('month', now()) + interval '1 minute', date_trunc('month', now()) + interval '16 minutes', null),
          ('$MEET', 's0', '$A', '$WORKER', date_trunc('month', now()) - interval '2 days', now(), date_trunc('month', now()) - interval '2 days' + interval '60 minutes')" >/dev/null
q "insert into public.file_downloads (org_id, size_bytes, created_at)
   values ('$A', 70, now()), ('$A', 30, now()), ('$A', 999, date_trunc('month', now()) - interval '1 day')" >/dev/null
q "update public.video_settings set monthly_minutes_budget = 50, monthly_gb_budget = 1;
   update public.storage_settings set total_budget_bytes = 400, org_quota_bytes = 400,
                                      monthly_egress_budget_bytes = 1000" >/dev/null
overview() { as_user "$STAFF" "select public.platform_overview() #>> '{$1}'"; }
check "storage per company: stored, trash and open reservations" \
  "$(as_user "$STAFF" "select string_agg(slug || '=' || storage_bytes, ' ' order by slug) from public.platform_orgs('')")" \
  "empresa-a=375 empresa-b=7"
check "company figures: members, owner, last activity" \
  "$(as_user "$STAFF" "select members || ' ' || coalesce(max_members::text, '-') || ' ' || owner_email || ' ' || (last_activity > now() - interval '1 minute') from public.platform_orgs('$A')")" \
  "4 - owner@a.example true"
check "overview: storage used, budget, downloads this month" \
  "$(overview storage,used) $(overview storage,budget) $(overview storage,egress_month) $(overview storage,egress_budget)" \
  "382 400 100 1000"
check "overview: participant minutes this month and the transfer estimate" \
  "$(overview video,minutes) $(overview video,minutes_budget) $(overview video,est_gb) $(overview video,provider)" \
  "45.0 50 0.45 livekit_cloud"
check "overview: companies, accounts, memberships, new requests" \
  "$(as_user "$STAFF" "select concat_ws(' ', r->>'orgs_active', r->>'orgs_suspended', r->>'users', r->>'users_30d', r->>'members_active', r->>'requests_new') from public.platform_overview() r")" \
  "2 0 7 7 6 0"
alerts() { as_user "$STAFF" "select string_agg(a->>'kind' || ':' || (a->>'threshold'), ' ' order by a->>'kind', (a->>'threshold')::int) from jsonb_array_elements(public.platform_overview() -> 'alerts') a"; }
check "alerts: video at 90 %, storage at 95.5 %; downloads at 10 % none" "$(alerts)" \
  "storage:80 storage:95 video:80"
q "insert into public.files (org_id, name, size_bytes, storage_path, uploaded_by, visibility, status)
   values ('$B', 'f', 30, 'p/f', '$OWNER_B', 'org', 'ready')" >/dev/null
check "alerts: crossing 100 % adds only the new threshold, once" "$(alerts) / $(alerts)" \
  "storage:80 storage:95 storage:100 video:80 / storage:80 storage:95 storage:100 video:80"
check "alerts: one per kind, threshold and month" \
  "$(q "select count(*) from public.consumption_alerts")" "4"
check "the counters follow trash purges and resizes" \
  "$(q "delete from public.files where name = 'c'; update public.files set size_bytes = 90 where name = 'a';
        select storage_bytes from public.org_usage where org_id = '$A'" | tail -1)" "340"
GONE_OWNER="$(new_user gone@x.example 'Gone Owner')"
GONE="$(new_org "$GONE_OWNER" empresa-gone 'Empresa Gone')"
check "active people are counted as memberships come, change and go; a company can still be deleted" \
  "$(q "update public.memberships set status = 'suspended' where org_id = '$A' and user_id = '$NEWBIE';
        select active_members from public.org_usage where org_id = '$A'" | tail -1) $(q "update public.memberships set status = 'active' where org_id = '$A' and user_id = '$NEWBIE';
        select active_members from public.org_usage where org_id = '$A'" | tail -1) $(q "select count(*) from public.org_usage u where active_members <> (select count(*) from public.memberships m where m.org_id = u.org_id and m.status = 'active')") $(q "with d as (delete from public.organizations where id = '$GONE' returning 1) select count(*) from d")" \
  "3 4 0 1"

# --- limits where they bite, and the free-tier ceilings --------------------------------------------
q "update public.storage_settings set total_budget_bytes = 1073741824, org_quota_bytes = 400, max_file_bytes = 80" >/dev/null
while IFS='|' read -r label size expected; do
  check "upload: $label" \
    "$(as_user "$WORKER" "select 'reserved' from public.reserve_file_upload('$A', 'x.bin', $size)")" "$expected"
done <<EOF
at the per-file limit|60|reserved
above the per-file limit|81|ERROR: STORAGE_FILE: «x.bin» supera el máximo de 80 B por archivo.
above the company space|61|ERROR: STORAGE_QUOTA: No queda espacio para «x.bin». La empresa usa 400 B de 400 B; vacía la papelera o libera espacio.
EOF
token() { as_user "$OWNER" "select 'granted' from public.meeting_token_request('$MEET', 'join')" | head -1; }
while IFS='|' read -r label minutes gb expected; do
  q "update public.video_settings set monthly_minutes_budget = $minutes, monthly_gb_budget = $gb" >/dev/null
  check "meeting token: $label" "$(token)" "$expected"
done <<EOF
within both budgets (45 minutes used, 0.45 GB estimated)|1000|1|granted
the estimated transfer reached|1000|0.45|ERROR: Supera el plan gratuito de LiveKit (máx. 5.000 minutos y 50 GB al mes).
the minutes reached|45|1|ERROR: Supera el plan gratuito de LiveKit (máx. 5.000 minutos y 50 GB al mes).
EOF
while IFS='|' read -r label stmt expected; do
  check "free tier: $label" "$(as_user "$STAFF" "$stmt" | grep -o "$expected")" "$expected"
done <<EOF
5001 video minutes|update public.video_settings set monthly_minutes_budget = 5001 where id|video_budget_free
51 GB of video|update public.video_settings set monthly_gb_budget = 51 where id|video_budget_free
more than 1 GB stored|update public.storage_settings set total_budget_bytes = 1073741825 where id|storage_budget_free
more than 5 GB of downloads|update public.storage_settings set monthly_egress_budget_bytes = 5368709121 where id|storage_budget_free
files above 50 MB|update public.storage_settings set max_file_bytes = 52428801 where id|storage_budget_free
EOF
check "a self-hosted provider is not held to the cloud's minutes" \
  "$(as_user "$STAFF" "with u as (update public.video_settings set provider = 'livekit_selfhosted', monthly_minutes_budget = 20000 where id returning 1) select count(*) from u")" \
  "1"

# --- accounts and administrators ---------------------------------------------------------------------
q "insert into auth.sessions (id, user_id) values (gen_random_uuid(), '$WORKER'), (gen_random_uuid(), '$WORKER'),
     (gen_random_uuid(), '$OWNER')" >/dev/null
q "update public.memberships set status = 'suspended' where org_id = '$B' and user_id = '$BOTH'" >/dev/null
while IFS='|' read -r label search expected; do
  check "users: $label" \
    "$(as_user "$STAFF" "select string_agg(email || ':' || sessions || ':' || orgs::text, ' ' order by email) from public.platform_users('$search')")" \
    "$expected"
done <<EOF
accents and case do not matter|NUÑEZ|worker@a.example:2:[{"org": "Andes Logística", "role": "Colaborador", "status": "active"}]
every membership with its status|berta|both@a.example:0:[{"org": "Andes Logística", "role": "Colaborador", "status": "active"}, {"org": "Brisa", "role": "Colaborador", "status": "suspended"}]
fewer than three characters|  ab  |ERROR: Escribe al menos 3 caracteres para buscar.
the address counts too|OWNER@B.ex|owner@b.example:0:[{"org": "Brisa", "role": "Propietario", "status": "active"}]
wildcards typed are matched literally|w_lt|
EOF
check "closing a person's sign-ins counts them and leaves others'" \
  "$(as_user "$STAFF" "select public.platform_revoke_user_sessions('$WORKER')") $(q "select count(*) from auth.sessions")" "2 1"
check "roles of a company, highest first" \
  "$(as_user "$STAFF" "select string_agg(key, ',') from public.platform_org_roles('$A')")" \
  "$(q "select string_agg(key, ',' order by rank desc, name, id) from public.roles where org_id = '$A'")"
while IFS='|' read -r label stmt expected; do
  check "admins: $label" "$(as_user "$STAFF" "select public.$stmt")" "$expected"
done <<EOF
an unverified address|platform_add_admin('second@korvi.example')|ERROR: Esa cuenta no ha verificado su correo.
no such account|platform_add_admin('nadie@korvi.example')|ERROR: No existe ninguna cuenta con ese correo.
already one|platform_add_admin(' STAFF@korvi.example ')|ERROR: Esa cuenta ya es superadministradora.
not one|platform_remove_admin('$WORKER')|ERROR: Esa cuenta no es superadministradora.
the last one|platform_remove_admin('$STAFF')|ERROR: Debe quedar al menos un superadministrador.
EOF
check "the list names the administrators" \
  "$(as_user "$STAFF" "select string_agg(email || ' ' || coalesce(full_name, '-'), ',') from public.platform_admin_list()")" \
  "staff@korvi.example Patricia Plataforma"

# --- access requests ------------------------------------------------------------------------------------
while IFS='|' read -r label args expected; do
  check "request: $label" \
    "$(as_anon "select 'saved' from public.submit_access_request($args)")" "$expected"
done <<EOF
a contact with only the required fields|'contact', ' Ana Web ', 'ANA@web.example'|saved
an unknown kind|'spam', 'Ana Web', 'ana@web.example'|ERROR: Tipo de solicitud no válido.
a bad address|'access', 'Ana Web', 'ana@web'|ERROR: Escribe un correo electrónico válido.
a one-letter name|'access', 'A', 'ana@web.example'|ERROR: Escribe tu nombre.
a message too long|'access', 'Ana Web', 'ana@web.example', null, null, null, repeat('x', 4001)|ERROR: Algún campo es demasiado largo.
the same address again|'access', 'Ana Web', 'ana@web.example'|saved
and again|'access', 'Ana Web', 'Ana@Web.example'|saved
a fourth time the same day|'access', 'Ana Web', 'ana@web.example'|ERROR: Demasiadas solicitudes. Inténtalo más tarde.
EOF
check "requests are stored trimmed and lower-cased, new" \
  "$(q "select full_name || '|' || email || '|' || status || '|' || kind from public.access_requests where email = 'ana@web.example' order by created_at limit 1")" \
  "Ana Web|ana@web.example|new|contact"
while IFS='|' read -r label args expected; do
  check "request status: $label" "$(as_user "$STAFF" "select public.platform_set_access_request($args)")" "$expected"
done <<EOF
bad status|'$REQ', 'won'|ERROR: Estado de solicitud no válido.
unknown request|'$STAFF', 'new'|ERROR: La solicitud no existe.
EOF
check "the overview counts the new requests" "$(overview requests_new)" "3"

# --- platform audit -------------------------------------------------------------------------------------
check "every console action left its platform entry, by the staff member who acted (limits set by the service have none)" \
  "$(q "select string_agg(distinct action, ' ' order by action) || ' / ' || count(*) filter (where actor_id <> '$STAFF')
        from public.audit_logs where scope = 'platform'")" \
  "platform.admin_added platform.admin_removed platform.org_plan platform.org_reactivated platform.org_suspended platform.plan_updated platform.request_status platform.settings platform.user_sessions_revoked / 0"
check "a suspension names the company and the reason as typed" \
  "$(q "select org_id || '|' || (metadata ->> 'reason') from public.audit_logs where action = 'platform.org_suspended'")" \
  "$A| Impago reiterado "
check "a limits change lists its fields" \
  "$(q "select metadata::text from public.audit_logs where action = 'platform.settings' order by id desc limit 1")" \
  '{"table": "video_settings", "fields": ["monthly_minutes_budget", "provider"]}'
check "a company's auditor never reads platform entries, even about the company; staff read them all" \
  "$(as_user "$OWNER" "select count(*) filter (where scope = 'platform') || ' ' || (count(*) > 0) from public.audit_logs") $(as_user "$STAFF" "select count(*) > 5 from public.audit_logs where scope = 'platform'")" \
  "0 true t"

# --- notifications for staff ------------------------------------------------------------------------------
# Staff receive them in a company of theirs (the one they last used); staff without one get none.
join_org "$B" "$STAFF" worker
q "update public.profiles set last_org_id = '$B' where id = '$STAFF'" >/dev/null
as_anon "select public.submit_access_request('contact', 'Luis Web', 'luis@web.example', null, 'Luis Ltda')" >/dev/null
q "update public.video_settings set monthly_minutes_budget = 40" >/dev/null
as_user "$STAFF" "select public.platform_overview()" >/dev/null
as_user "$STAFF" "select public.platform_overview()" >/dev/null
check "a new request and a crossed budget reach staff once, with the links that open the console" \
  "$(as_user "$STAFF" "select string_agg(concat_ws('|', org_id = '$B', kind, title, body, link::text), ' / ' order by created_at, kind) from public.notifications")" \
  "t|access_request|Nuevo mensaje de contacto|Luis Web · Luis Ltda|{\"admin\": \"requests\"} / t|consumption_alert|Alerta de consumo|Minutos de video al 100 % del presupuesto|{\"kind\": \"video\", \"admin\": \"usage\", \"threshold\": 100}"
check "nobody else is told" "$(q "select count(*) from public.notifications where kind in ('access_request', 'consumption_alert') and user_id <> '$STAFF'")" "0"

# --- support from the console ---------------------------------------------------------------------------------
TICKET="$(as_user "$WORKER" "select public.create_support_ticket('$A', 'No puedo subir', 'Sale un error al subir.')" | head -1)"
as_user "$WORKER" "select public.set_support_status(public.create_support_ticket('$A', 'Otra', 'Resuelta ya.'), 'closed')" >/dev/null
check "open support requests in the overview" "$(overview tickets_open)" "1"
check "staff read every company's tickets, a company only its own" \
  "$(as_user "$STAFF" "select count(*) from public.support_tickets") $(as_user "$OWNER_B" "select count(*) from public.support_tickets")" "2 0"
as_user "$STAFF" "select public.reply_support_ticket('$TICKET', 'Ya lo revisamos.')" >/dev/null
check "a console reply is a staff reply and reaches the company" \
  "$(q "select is_staff from public.support_messages where ticket_id = '$TICKET' order by created_at desc limit 1") $(as_user "$WORKER" "select kind || ' ' || (link ->> 'support_ticket' = '$TICKET') from public.notifications where kind = 'support_reply'")" \
  "t support_reply true"

finish
