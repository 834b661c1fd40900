#!/usr/bin/env bash
# Company administration in the database: the rank rule over every management function, the
# last owner, grants no wider than the saver's own, one company's administrator against another
# company's ids, the append-only audit log, and the plan limit and e-mail domains.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# try_as UID SQL: like as_user, but rolled back, so every case starts from the same state.
try_as() {
  sql "begin;
select set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{\"sub\":\"$1\",\"role\":\"authenticated\"}', true) \\g /dev/null
$2;
rollback;" | errors_alone
}
# An error shows as its first line alone (a failing multi-line statement adds its text).
errors_alone() {
  local out; out="$(cat)"
  if grep -q '^ERROR: ' <<<"$out"; then grep -m1 '^ERROR: ' <<<"$out"; else printf '%s\n' "$out"; fi
}
# cases LABEL: "ACTOR|sql|expected" lines; ACTOR names a shell variable holding a user id.
cases() {
  local who stmt expected
  while IFS='|' read -r who stmt expected; do
    [ -z "$who" ] && continue
    check "$1: $who: $(pretty "$stmt")" "$(try_as "${!who}" "$stmt")" "$expected"
  done
}
# Labels show ids by the names of the variables that hold them.
NAMES=(A B OWNER_ROLE ADMIN_ROLE WORKER_ROLE GUEST_ROLE WORKER_ROLE_B JEFE DIRECTOR SPARE M_OWNER M_ADMIN
       M_MID M_PEER M_WORKER M_TOP M_WORKER_B INV_B TICKET_B S_WORKER_B OWNER ADMIN MID PEER WORKER TOP
       OWNER_B WORKER_B SUSPENDED OTRA_INV)
pretty() {
  local s="$1" v
  for v in "${NAMES[@]}"; do
    [ -n "${!v:-}" ] && s="${s//${!v}/$v}"
  done
  printf '%s' "$s"
}
one() { head -1; }
# request UID SQL: the statements of one request the way the gateway runs it, for a second session.
request() {
  printf '%s\n' "begin;" \
    "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '{\"sub\":\"$1\",\"role\":\"authenticated\"}', true) \\g /dev/null" \
    "$2;" "commit;"
}

OWNER="$(new_user owner@a.example 'Olga Owner')"
ADMIN="$(new_user admin@a.example 'Ada Admin')"
MID="$(new_user mid@a.example 'Marta Media')"
PEER="$(new_user peer@a.example 'Pedro Par')"
WORKER="$(new_user worker@a.example 'Walter Worker')"
TOP="$(new_user top@a.example 'Tomás Top')"
OWNER_B="$(new_user owner@b.example 'Bruno Owner')"
WORKER_B="$(new_user worker@b.example 'Berta Worker')"
q "update auth.users set email_confirmed_at = now()" >/dev/null
A="$(new_org "$OWNER" empresa-a 'Empresa A')"
B="$(new_org "$OWNER_B" empresa-b 'Empresa B')"
role() { q "select id from public.roles where org_id = '$1' and key = '$2'" | one; }
OWNER_ROLE="$(role "$A" owner)"
ADMIN_ROLE="$(role "$A" admin)"
WORKER_ROLE="$(role "$A" worker)"
GUEST_ROLE="$(role "$A" guest)"
WORKER_ROLE_B="$(role "$B" worker)"
# A middle manager (rank 50) with the administrative keys except org.manage, and a non-owner
# role at owner level (rank 100), which only the service can create.
JEFE="$(as_user "$OWNER" "select public.upsert_role('$A', null, 'Jefatura', 50,
  array['members.manage', 'roles.manage', 'sessions.manage', 'audit.view'], 'Mandos medios')" | one)"
DIRECTOR="$(q "insert into public.roles (org_id, key, name, rank) values ('$A', 'director', 'Dirección', 100) returning id" | one)"
q "insert into public.role_permissions (role_id, org_id, permission_key)
   select '$DIRECTOR', '$A', key from public.permissions" >/dev/null
join_org "$A" "$ADMIN" admin
join_org "$A" "$WORKER" worker
join_org "$A" "$TOP" director
join_org "$B" "$WORKER_B" worker
for u in "$MID" "$PEER"; do
  q "insert into public.memberships (org_id, user_id, role_id) values ('$A', '$u', '$JEFE')" >/dev/null
done
mem() { q "select id from public.memberships where org_id = '$1' and user_id = '$2'" | one; }
M_OWNER="$(mem "$A" "$OWNER")"; M_ADMIN="$(mem "$A" "$ADMIN")"; M_MID="$(mem "$A" "$MID")"
M_PEER="$(mem "$A" "$PEER")"; M_WORKER="$(mem "$A" "$WORKER")"; M_TOP="$(mem "$A" "$TOP")"
M_WORKER_B="$(mem "$B" "$WORKER_B")"
# Each user signed in once (a session with a live refresh token), the way the gateway stores it.
for u in "$OWNER" "$ADMIN" "$MID" "$PEER" "$WORKER" "$TOP" "$OWNER_B" "$WORKER_B"; do
  q "with s as (insert into auth.sessions (id, user_id, user_agent, ip)
                values (gen_random_uuid(), '$u', 'Mozilla/5.0 KORVI', '10.0.0.1') returning id, user_id)
     insert into auth.refresh_tokens (token, user_id, session_id)
     select md5(random()::text), user_id::text, id from s" >/dev/null
done
session_of() { q "select id from auth.sessions where user_id = '$1' limit 1" | one; }

REFUSED_RANK="ERROR: Sólo puedes administrar a personas con un rol inferior al tuyo."
LAST_OWNER="ERROR: La empresa debe conservar al menos un propietario activo."

# --- The rank rule: (actor rank, target rank, action) ---------------------------------------
# MID and PEER hold rank 50, ADMIN 80, OWNER 100 (owner), TOP 100 (not owner), WORKER 20.
for action in \
  "suspend|select public.update_member(%s, p_status => 'suspended')" \
  "demote|select public.update_member(%s, p_role => '$GUEST_ROLE')" \
  "remove|select public.remove_member(%s)"; do
  name="${action%%|*}"; tmpl="${action#*|}"
  while IFS='|' read -r actor target expected; do
    stmt="$(printf "$tmpl" "'${!target}'")"
    check "rank rule, $name: $actor → $target" "$(try_as "${!actor}" "$stmt")" "$expected"
  done <<EOF
MID|M_WORKER|
MID|M_PEER|$REFUSED_RANK
MID|M_ADMIN|$REFUSED_RANK
MID|M_OWNER|$REFUSED_RANK
MID|M_MID|ERROR: No puedes modificar tu propia membresía.
ADMIN|M_MID|
ADMIN|M_OWNER|$REFUSED_RANK
OWNER|M_ADMIN|
OWNER|M_TOP|
TOP|M_ADMIN|
TOP|M_OWNER|$LAST_OWNER
WORKER|M_PEER|ERROR: No tienes permiso para administrar personas.
EOF
done
# Closing someone's sign-ins follows the same rule; one's own are always allowed.
while IFS='|' read -r actor target expected; do
  check "rank rule, close sessions: $actor → $target" \
    "$(try_as "${!actor}" "select public.revoke_member_sessions('$A', '${!target}')")" "$expected"
done <<EOF
MID|WORKER|1
MID|PEER|$REFUSED_RANK
MID|ADMIN|$REFUSED_RANK
MID|MID|1
ADMIN|OWNER|$REFUSED_RANK
OWNER|TOP|1
TOP|OWNER|1
WORKER|WORKER|ERROR: No tienes permiso para cerrar sesiones.
EOF
check "closing one sign-in follows it too" \
  "$(try_as "$MID" "select public.revoke_session('$A', '$(session_of "$PEER")')")" "$REFUSED_RANK"
check "and lets a lower one go" \
  "$(try_as "$MID" "select public.revoke_session('$A', '$(session_of "$WORKER")')")" ""

# Roles given must be below one's own rank (owner level gives any, owner included).
cases "roles given" <<EOF
MID|select public.update_member('$M_WORKER', p_role => '$JEFE')|ERROR: Sólo puedes asignar roles de rango inferior al tuyo.
MID|select public.update_member('$M_WORKER', p_role => '$ADMIN_ROLE')|ERROR: Sólo puedes asignar roles de rango inferior al tuyo.
MID|select public.update_member('$M_WORKER', p_role => '$GUEST_ROLE')|
OWNER|select public.update_member('$M_WORKER', p_role => '$OWNER_ROLE')|
MID|select count(*) from public.create_invitation('$A', 'n@a.example', '$JEFE')|ERROR: Sólo puedes invitar con un rol inferior al tuyo.
OWNER|select count(*) from public.create_invitation('$A', 'n@a.example', '$OWNER_ROLE')|ERROR: No se puede invitar con el rol de propietario.
MID|select count(*) from public.create_invitation('$A', 'n@a.example', '$WORKER_ROLE')|1
EOF

# The last owner: the only active owner cannot be demoted, suspended or removed by anything
# done on someone's behalf (here the bare statements, as another function would run them).
q "update public.memberships set role_id = '$OWNER_ROLE' where id = '$M_ADMIN'" >/dev/null
check "with a second owner, one owner may be suspended" \
  "$(try_as "$ADMIN" "select public.update_member('$M_OWNER', p_status => 'suspended')")" ""
q "update public.memberships set role_id = '$ADMIN_ROLE' where id = '$M_ADMIN'" >/dev/null
on_behalf() { # on_behalf UID SQL: as the database owner with the user's claims, rolled back
  q "begin; select set_config('request.jwt.claims', '{\"sub\":\"$1\"}', true) \\g /dev/null
$2; rollback"
}
while IFS='|' read -r label stmt expected; do
  check "the last owner: $label" "$(on_behalf "$TOP" "$stmt")" "$expected"
done <<EOF
not demoted|update public.memberships set role_id = '$ADMIN_ROLE' where id = '$M_OWNER'|$LAST_OWNER
not suspended|update public.memberships set status = 'suspended' where id = '$M_OWNER'|$LAST_OWNER
not removed|delete from public.memberships where id = '$M_OWNER'|$LAST_OWNER
not lost with the account|delete from auth.users where id = '$OWNER'|$LAST_OWNER
but a company being deleted takes its owner along|delete from public.organizations where id = '$B'; select count(*) from public.memberships where org_id = '$B'|0
EOF
check "the service on its own authority is not held to it" \
  "$(q "begin; delete from public.memberships where id = '$M_OWNER'; select count(*) from public.memberships where id = '$M_OWNER'; rollback")" "0"

# Two owners demoting each other at once: the second waits for the first and is refused.
q "update public.memberships set role_id = '$OWNER_ROLE' where id = '$M_ADMIN'" >/dev/null
sql "begin;
select set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{\"sub\":\"$ADMIN\",\"role\":\"authenticated\"}', true) \\g /dev/null
select public.update_member('$M_OWNER', p_role => '$ADMIN_ROLE')" >/dev/null
request "$OWNER" "select public.update_member('$M_ADMIN', p_role => '$ADMIN_ROLE')" \
  | korvi_psql "$URL" -At > "$WORK/second.out" 2>&1 &
SECOND=$!
for _ in $(seq 1 300); do
  [ "$(korvi_psql "$URL" -At -c "select count(*) from pg_locks where locktype = 'advisory' and not granted and database = (select oid from pg_database where datname = current_database())")" = 1 ] && break
  sleep 0.1
done
sql "commit" >/dev/null
wait "$SECOND" || true
check "the last owner: two owners demoting each other at once leave one" \
  "$(sed -n 's/^.*ERROR:  /ERROR: /p' "$WORK/second.out" | head -1)" "$LAST_OWNER"
# Back to the starting roles (the first of the two demoted OWNER).
q "update public.memberships set role_id = '$OWNER_ROLE' where id = '$M_OWNER';
   update public.memberships set role_id = '$ADMIN_ROLE' where id = '$M_ADMIN'" >/dev/null

# --- Roles: ranks in range, grants no wider than one's own ----------------------------------
SPARE="$(as_user "$OWNER" "select public.upsert_role('$A', null, 'Temporal', 60, '{}')" | one)"
RANGE="ERROR: Algún valor está fuera del rango permitido."
cases "upsert_role" <<EOF
MID|select public.upsert_role('$A', null, 'Apoyo', 40, array['members.manage']) is not null|t
MID|select public.upsert_role('$A', null, 'Apoyo', 49, '{}') is not null|t
MID|select public.upsert_role('$A', null, 'Apoyo', 50, '{}')|ERROR: Sólo puedes administrar roles de rango inferior al tuyo.
MID|select public.upsert_role('$A', null, 'Apoyo', 0, '{}')|$RANGE
OWNER|select public.upsert_role('$A', null, 'Apoyo', 100, '{}')|$RANGE
OWNER|select public.upsert_role('$A', null, 'Apoyo', 99, '{}') is not null|t
OWNER|select public.upsert_role('$A', null, ' A ', 10, '{}')|ERROR: El nombre debe tener al menos 2 caracteres.
OWNER|select public.upsert_role('$A', null, repeat('x', 61), 10, '{}')|$RANGE
OWNER|select public.upsert_role('$A', null, 'Apoyo', 10, array['no.such'])|ERROR: Permiso desconocido: no.such.
MID|select public.upsert_role('$A', null, 'Apoyo', 30, array['files.manage'])|ERROR: No puedes otorgar un permiso que no tienes.
MID|select public.upsert_role('$A', '$WORKER_ROLE', 'Colaborador', 20, array['channels.create', 'meetings.create', 'audit.view']) is not null|t
MID|select public.upsert_role('$A', '$WORKER_ROLE', 'Colaborador', 20, array['channels.create'])|ERROR: No puedes otorgar un permiso que no tienes.
MID|select public.upsert_role('$A', '$JEFE', 'Jefatura', 40, '{}')|ERROR: Sólo puedes administrar roles de rango inferior al tuyo.
MID|select public.upsert_role('$A', '$SPARE', 'Temporal', 40, '{}')|ERROR: Sólo puedes administrar roles de rango inferior al tuyo.
ADMIN|select public.upsert_role('$A', '$OWNER_ROLE', 'Dueño', 100, '{}')|ERROR: El rol de propietario no se puede editar.
OWNER|select public.upsert_role('$A', '$WORKER_ROLE', 'Colaborador', 30, '{}')|ERROR: El rango de un rol de sistema no se puede cambiar.
OWNER|select public.upsert_role('$A', '$WORKER_ROLE', 'Personal', 20, array['meetings.create']) is not null|t
WORKER|select public.upsert_role('$A', null, 'Apoyo', 10, '{}')|ERROR: No tienes permiso para administrar roles.
EOF
check "untouched keys the saver lacks keep their state" \
  "$(try_as "$MID" "select public.upsert_role('$A', '$WORKER_ROLE', 'Colaborador', 20, array['channels.create', 'meetings.create', 'audit.view']);
     select string_agg(permission_key, ',' order by permission_key) from public.role_permissions where role_id = '$WORKER_ROLE'" | tail -1)" \
  "audit.view,channels.create,meetings.create"
cases "delete_role" <<EOF
OWNER|select public.delete_role('$WORKER_ROLE')|ERROR: Los roles de sistema no se pueden eliminar.
OWNER|select public.delete_role('$OWNER_ROLE')|ERROR: El rol de propietario no se puede editar.
OWNER|select public.delete_role('$JEFE')|ERROR: No se puede eliminar un rol asignado a personas.
MID|select public.delete_role('$SPARE')|ERROR: Sólo puedes administrar roles de rango inferior al tuyo.
OWNER|select public.delete_role('$SPARE')|
WORKER|select public.delete_role('$SPARE')|ERROR: No tienes permiso para administrar roles.
EOF
as_user "$OWNER" "select count(*) from public.create_invitation('$A', 'temporal@a.example', '$SPARE')" >/dev/null
check "a role with a pending invitation stays" \
  "$(try_as "$OWNER" "select public.delete_role('$SPARE')")" \
  "ERROR: No se puede eliminar un rol con invitaciones pendientes."

# --- Company A's owner against company B's ids ----------------------------------------------
NO_MEMBERS="ERROR: No tienes permiso para administrar personas."
INV_B="$(as_user "$OWNER_B" "select id from public.create_invitation('$B', 'nueva@b.example', '$WORKER_ROLE_B')" | one)"
TICKET_B="$(as_user "$WORKER_B" "select public.create_support_ticket('$B', 'Problema en B', 'No funciona')" | one)"
S_WORKER_B="$(session_of "$WORKER_B")"
cases "A's owner on B" <<EOF
OWNER|select id from public.create_invitation('$B', 'x@b.example', '$WORKER_ROLE_B')|ERROR: No tienes permiso para invitar personas.
OWNER|select id from public.create_invitation('$A', 'x@a.example', '$WORKER_ROLE_B')|ERROR: El rol no pertenece a esta empresa.
OWNER|select public.revoke_invitation('$INV_B')|ERROR: No tienes permiso para invitar personas.
OWNER|select public.update_member('$M_WORKER_B', p_status => 'suspended')|$NO_MEMBERS
OWNER|select public.update_member('$M_WORKER', p_role => '$WORKER_ROLE_B')|ERROR: El rol no pertenece a esta empresa.
OWNER|select public.remove_member('$M_WORKER_B')|$NO_MEMBERS
OWNER|select public.org_sessions('$B')|ERROR: No tienes permiso para ver las sesiones.
OWNER|select public.revoke_session('$B', '$S_WORKER_B')|ERROR: No tienes permiso para cerrar sesiones.
OWNER|select public.revoke_session('$A', '$S_WORKER_B')|ERROR: La sesión no existe o ya fue cerrada.
OWNER|select public.revoke_member_sessions('$B', '$WORKER_B')|ERROR: No tienes permiso para cerrar sesiones.
OWNER|select public.revoke_member_sessions('$A', '$WORKER_B')|ERROR: La persona no pertenece a esta empresa.
OWNER|select public.upsert_role('$B', null, 'Intrusa', 10, '{}')|ERROR: No tienes permiso para administrar roles.
OWNER|select public.upsert_role('$A', '$WORKER_ROLE_B', 'Intrusa', 20, '{}')|ERROR: El rol no pertenece a esta empresa.
OWNER|select public.delete_role('$WORKER_ROLE_B')|ERROR: No tienes permiso para administrar roles.
OWNER|select public.update_org_settings('$B', '{"invite_expiry_days": 3}')|ERROR: No tienes permiso para cambiar la configuración de la empresa.
OWNER|select public.org_summary('$B')|ERROR: No perteneces a esta empresa.
OWNER|with u as (update public.organizations set trade_name = 'Tomada' where id = '$B' returning 1) select count(*) from u|0
OWNER|select public.create_support_ticket('$B', 'Asunto', 'Texto')|ERROR: No perteneces a esta empresa.
OWNER|select public.reply_support_ticket('$TICKET_B', 'Hola')|ERROR: La solicitud no existe.
OWNER|select public.set_support_status('$TICKET_B', 'closed')|ERROR: La solicitud no existe.
OWNER|select count(*) from public.support_tickets where org_id = '$B'|0
OWNER|select count(*) from public.support_messages where org_id = '$B'|0
OWNER|select count(*) from public.audit_logs where org_id = '$B'|0
OWNER|select count(*) from public.invitations where org_id = '$B'|0
EOF
check "B's sign-in is still there" "$(q "select count(*) from auth.sessions where id = '$S_WORKER_B'")" "1"

# --- Sessions listed -------------------------------------------------------------------------
q "update auth.refresh_tokens set revoked = true where user_id = '$PEER'" >/dev/null
check "org_sessions lists the members' live sign-ins, not B's nor a dead family" \
  "$(as_user "$ADMIN" "select count(*), count(*) filter (where user_agent = 'Mozilla/5.0 KORVI' and ip = '10.0.0.1'),
                             bool_and(last_active >= created_at)
                      from public.org_sessions('$A')")" "5|5|t"
check "sessions need sessions.manage" "$(as_user "$WORKER" "select public.org_sessions('$A')")" \
  "ERROR: No tienes permiso para ver las sesiones."

# --- Audit: each action writes its entry; nobody rewrites them ------------------------------
ANCHOR="$(q "select max(id) from public.audit_logs")"
INV="$(as_user "$ADMIN" "select id from public.create_invitation('$A', 'nuevo@a.example', '$WORKER_ROLE')" | one)"
NEWBIE="$(new_user nuevo@a.example 'Nico Nuevo')"
q "update auth.users set email_confirmed_at = now() where id = '$NEWBIE'" >/dev/null
as_user "$NEWBIE" "select public.accept_invitation('$INV')" >/dev/null
M_NEWBIE="$(mem "$A" "$NEWBIE")"
INV2="$(as_user "$ADMIN" "select id from public.create_invitation('$A', 'otro@a.example', '$WORKER_ROLE')" | one)"
while IFS='|' read -r actor stmt; do
  out="$(as_user "${!actor}" "$stmt")"
  case "$out" in ERROR*) echo "FAIL  audit set-up: $stmt: $out"; FAILS=$((FAILS + 1)) ;; esac
done <<EOF
ADMIN|select public.revoke_invitation('$INV2')
ADMIN|select public.update_member('$M_NEWBIE', p_role => '$GUEST_ROLE', p_status => 'suspended')
ADMIN|select public.revoke_member_sessions('$A', '$WORKER')
ADMIN|select public.revoke_session('$A', '$(session_of "$MID")')
ADMIN|select public.upsert_role('$A', null, 'Soporte interno', 30, array['audit.view'])
ADMIN|select public.delete_role(id) from public.roles where org_id = '$A' and name = 'Soporte interno'
ADMIN|select public.remove_member('$M_NEWBIE')
ADMIN|select public.update_org_settings('$A', '{"invite_expiry_days": 10}')
ADMIN|update public.organizations set trade_name = 'Empresa A Ltda', address = 'Calle 1' where id = '$A'
WORKER|select public.create_support_ticket('$A', 'Ayuda', 'No puedo subir archivos')
WORKER|select public.set_support_status(id, 'closed') from public.support_tickets where org_id = '$A'
EOF
check "each action wrote its entry, in order, with the actor" \
  "$(as_user "$ADMIN" "select string_agg(action || ':' || coalesce(left(actor_id::text, 0) || 'u', 'system'), ' ' order by id)
                      from public.audit_logs where org_id = '$A' and id > $ANCHOR")" \
  "invitation.created:u invitation.accepted:u invitation.created:u invitation.revoked:u member.updated:u sessions.revoked:u session.revoked:u role.saved:u role.deleted:u member.removed:u settings.updated:u organization.updated:u support.opened:u support.status:u"
check "the entries carry what the log shows" \
  "$(as_user "$ADMIN" "select string_agg(coalesce(metadata ->> 'email', metadata ->> 'name', metadata ->> 'subject',
                                                  metadata ->> 'fields', metadata ->> 'status', metadata ->> 'count'), ' | ' order by id)
                      from public.audit_logs where org_id = '$A' and action in
                        ('member.updated', 'sessions.revoked', 'organization.updated', 'support.opened', 'settings.updated')
                        and id > $ANCHOR")" \
  'nuevo@a.example | 1 | ["invite_expiry_days"] | ["trade_name", "address"] | Ayuda'
check "the change's fields are listed" \
  "$(q "select metadata -> 'fields', metadata ->> 'status' from public.audit_logs where action = 'member.updated' order by id desc limit 1")" \
  '["rol", "estado"]|suspended'
check "the company's creation is logged" \
  "$(q "select count(*) from public.audit_logs where org_id = '$A' and action = 'organization.created' and actor_id = '$OWNER'")" "1"

q "select public.write_audit('$A', 'platform.org_plan', 'organization', '$A', '{}', 'platform')" >/dev/null
STAFF="$(new_user staff@korvi.example 'Sara Staff')"
q "insert into public.platform_admins (user_id) values ('$STAFF')" >/dev/null
cases "who reads the log" <<EOF
ADMIN|select count(*) from public.audit_logs where scope = 'platform'|0
MID|select count(*) > 0 from public.audit_logs where org_id = '$A'|t
WORKER|select count(*) from public.audit_logs|0
STAFF|select count(*) from public.audit_logs where scope = 'platform' and org_id = '$A'|1
OWNER|select public.write_audit('$A', 'member.updated')|ERROR: permission denied for function write_audit
EOF
LOCKED="ERROR: El registro de auditoría no se puede modificar."
cases "nobody rewrites the log" <<EOF
OWNER|update public.audit_logs set action = 'x' where org_id = '$A'|ERROR: permission denied for table audit_logs
OWNER|delete from public.audit_logs where org_id = '$A'|ERROR: permission denied for table audit_logs
OWNER|insert into public.audit_logs (org_id, action) values ('$A', 'member.updated')|ERROR: permission denied for table audit_logs
EOF
while IFS='|' read -r label stmt expected; do
  check "nobody rewrites the log: $label" "$(q "$stmt")" "$expected"
done <<EOF
service role update|begin; set local role service_role; update public.audit_logs set action = 'x'; rollback|ERROR: permission denied for table audit_logs
database owner update|update public.audit_logs set metadata = '{}' where org_id = '$A'|$LOCKED
database owner delete|delete from public.audit_logs where org_id = '$A'|$LOCKED
database owner truncate|truncate public.audit_logs|$LOCKED
an account's deletion only clears its actor|begin; delete from auth.users where id = '$NEWBIE'; select count(*) from public.audit_logs where action = 'invitation.accepted' and actor_id is null; rollback|1
EOF

# --- Plan limit and e-mail domains, at invitation and at acceptance -------------------------
check "settings are cleaned" \
  "$(as_user "$OWNER" "select public.update_org_settings('$A', '{\"invite_domains\": [\" @A.example \", \"\", \"a.example\", \"otra.example\"], \"invite_expiry_days\": 7}') -> 'invite_domains'")" \
  '["a.example", "otra.example"]'
cases "settings out of range" <<EOF
OWNER|select public.update_org_settings('$A', '{"invite_expiry_days": 0}')|$RANGE
OWNER|select public.update_org_settings('$A', '{"invite_expiry_days": 61}')|$RANGE
OWNER|select public.update_org_settings('$A', '{"invite_expiry_days": 7.5}')|$RANGE
OWNER|select public.update_org_settings('$A', '{"invite_expiry_days": "7"}')|$RANGE
OWNER|select public.update_org_settings('$A', '{"invite_domains": ["no valido"]}')|ERROR: Dominio no válido: no valido.
OWNER|select public.update_org_settings('$A', '{"invite_domains": []}') -> 'invite_domains'|[]
MID|select public.update_org_settings('$A', '{"invite_domains": []}')|ERROR: No tienes permiso para cambiar la configuración de la empresa.
EOF
check "the validity applies to new invitations" \
  "$(as_user "$OWNER" "select count(*) from public.create_invitation('$A', 'siete@otra.example', '$WORKER_ROLE') \\g /dev/null
                      select round(extract(epoch from expires_at - now()) / 86400) from public.invitations where email = 'siete@otra.example'")" "7"
OTRA_INV="$(q "select id from public.invitations where email = 'siete@otra.example'" | one)"
cases "domains at invitation" <<EOF
OWNER|select count(*) from public.create_invitation('$A', 'x@gmail.com', '$WORKER_ROLE')|ERROR: El dominio de ese correo no está permitido en esta empresa.
OWNER|select count(*) from public.create_invitation('$A', 'X@A.Example', '$WORKER_ROLE')|1
OWNER|select count(*) from public.create_invitation('$A', 'sin-arroba', '$WORKER_ROLE')|ERROR: Correo no válido.
OWNER|select count(*) from public.create_invitation('$A', 'worker@a.example', '$WORKER_ROLE')|ERROR: Esa persona ya pertenece a la empresa.
EOF
SIETE="$(new_user siete@otra.example 'Siete Otra')"
q "update auth.users set email_confirmed_at = now() where id = '$SIETE'" >/dev/null
as_user "$OWNER" "select public.update_org_settings('$A', '{\"invite_domains\": [\"a.example\"]}')" >/dev/null
check "a domain dropped after the invitation is refused at acceptance" \
  "$(as_user "$SIETE" "select public.accept_invitation('$OTRA_INV')")" \
  "ERROR: El dominio de ese correo no está permitido en esta empresa."
as_user "$OWNER" "select public.update_org_settings('$A', '{\"invite_domains\": []}')" >/dev/null

ACTIVE="$(q "select count(*) from public.memberships where org_id = '$A' and status = 'active'")"
q "insert into public.plans (id, name, max_members) values ('justo', 'Justo', $ACTIVE);
   update public.organizations set plan_id = 'justo' where id = '$A'" >/dev/null
SUSPENDED="$(q "select id from public.memberships where org_id = '$A' and status = 'suspended' limit 1" | one)"
[ -n "$SUSPENDED" ] || { q "update public.memberships set status = 'suspended' where id = '$M_PEER'" >/dev/null; SUSPENDED="$M_PEER"
  q "update public.plans set max_members = max_members - 1 where id = 'justo'" >/dev/null; }
LIMIT="ERROR: La empresa alcanzó el máximo de personas de su plan."
cases "plan limit" <<EOF
OWNER|select count(*) from public.create_invitation('$A', 'lleno@a.example', '$WORKER_ROLE')|$LIMIT
SIETE|select public.accept_invitation('$OTRA_INV')|$LIMIT
OWNER|select public.update_member('$SUSPENDED', p_status => 'active')|$LIMIT
OWNER|select public.update_member('$M_WORKER', p_status => 'suspended')|
EOF
q "update public.plans set max_members = max_members + 1 where id = 'justo'" >/dev/null
check "a free seat lets the invitation in" "$(as_user "$SIETE" "select public.accept_invitation('$OTRA_INV')")" "$A"

# --- Company data: org.manage only, checked values -------------------------------------------
cases "company data" <<EOF
ADMIN|with u as (update public.organizations set contact_phone = '+56 2 1234' where id = '$A' returning 1) select count(*) from u|1
MID|with u as (update public.organizations set contact_phone = '+56 2 1234' where id = '$A' returning 1) select count(*) from u|0
ADMIN|update public.organizations set status = 'suspended' where id = '$A'|ERROR: permission denied for table organizations
ADMIN|update public.organizations set settings = '{}' where id = '$A'|ERROR: permission denied for table organizations
ADMIN|update public.organizations set timezone = 'Marte/Olimpo' where id = '$A'|ERROR: La zona horaria no es válida.
ADMIN|update public.organizations set timezone = 'Europe/Madrid' where id = '$A'|
ADMIN|update public.organizations set logo_path = '$B/logo-x.png' where id = '$A'|ERROR: La ruta del logo no es válida.
ADMIN|update public.organizations set logo_path = '$A/logo-x.png' where id = '$A'|
ADMIN|update public.organizations set trade_name = 'X' where id = '$A'|ERROR: new row for relation "organizations" violates check constraint "organizations_trade_name_check"
EOF
check "the summary's figures" \
  "$(as_user "$MID" "select s ->> 'active_members', s ->> 'pending_invitations' is not null, s ->> 'open_support', s ? 'storage_quota'
                    from public.org_summary('$A') s")" \
  "$(q "select count(*) from public.memberships where org_id = '$A' and status = 'active'")|t|0|t"
check "without members.manage no invitation count" \
  "$(as_user "$WORKER" "select public.org_summary('$A') -> 'pending_invitations'")" "null"

# --- Internal helpers stay internal; nothing here is open to anonymous callers ---------------
check "helpers and triggers are not callable through the API" \
  "$(q "select string_agg(p.proname, ',' order by p.proname) from pg_proc p join pg_namespace n on n.oid = p.pronamespace
        where n.nspname = 'public' and has_function_privilege('authenticated', p.oid, 'execute')
          and p.proname in ('write_audit', 'audit_logs_immutable', 'org_at_member_limit', 'invite_domain_allowed',
                            'memberships_keep_owner', 'managed_membership', 'check_session_manager',
                            'organizations_edit_check', 'organizations_audit', 'audit_conversations',
                            'audit_conversation_members', 'audit_meetings', 'audit_files', 'audit_file_shares',
                            'audit_file_folders')")" ""
check "anonymous callers reach none of the administration functions" \
  "$(q "select string_agg(p.proname, ',' order by p.proname) from pg_proc p join pg_namespace n on n.oid = p.pronamespace
        where n.nspname = 'public' and has_function_privilege('anon', p.oid, 'execute')
          and p.proname in ('create_invitation', 'revoke_invitation', 'accept_invitation', 'update_member',
                            'remove_member', 'upsert_role', 'delete_role', 'org_sessions', 'revoke_session',
                            'revoke_member_sessions', 'update_org_settings', 'org_summary', 'create_support_ticket',
                            'reply_support_ticket', 'set_support_status', 'may_manage_rank', 'orgs_with_perm')")" ""

finish
