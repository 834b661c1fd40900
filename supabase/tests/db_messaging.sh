#!/usr/bin/env bash
# Structure, people and messaging in the database: row security between and inside
# companies, the conversation functions, unread counts, message rules, notifications and
# the private realtime channels.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Two companies. In A: owner, two workers, a guest. In B: its owner.
OWNER="$(new_user owner@a.example 'Olga Owner')"
ANA="$(new_user ana@a.example 'Ana Worker')"
LEO="$(new_user leo@a.example 'Leo Lead')"
GUS="$(new_user gus@a.example 'Gus Guest')"
BEA="$(new_user bea@b.example 'Bea Other')"
A="$(new_org "$OWNER" empresa-a 'Empresa A')"
B="$(new_org "$BEA" empresa-b 'Empresa B')"
join_org "$A" "$ANA" worker
join_org "$A" "$LEO" worker
join_org "$A" "$GUS" guest

# --- structure and people ------------------------------------------------------------------
UNIT="$(as_user "$OWNER" "insert into public.org_units (org_id, name, kind, lead_user_id)
  values ('$A', '  Operaciones ', 'department', '$LEO') returning id" | head -1)"
check "a structure manager creates a unit, name trimmed" \
  "$(q "select name || '|' || kind from public.org_units where id = '$UNIT'")" "Operaciones|department"
check "a worker cannot create units" \
  "$(as_user "$ANA" "insert into public.org_units (org_id, name) values ('$A', 'Ventas')" | grep -o 'row-level security')" \
  "row-level security"
SUB="$(as_user "$OWNER" "insert into public.org_units (org_id, name, parent_id) values ('$A', 'Flota', '$UNIT') returning id" | head -1)"
check "a unit cannot hang under its own subunit" \
  "$(as_user "$OWNER" "update public.org_units set parent_id = '$SUB' where id = '$UNIT'")" \
  "ERROR: Una unidad no puede depender de sí misma ni de sus subunidades."
check "a unit's lead must work in the company" \
  "$(as_user "$OWNER" "update public.org_units set lead_user_id = '$BEA' where id = '$SUB'")" \
  "ERROR: El responsable debe ser una persona activa de la empresa."
check "the lead adds members to their unit" \
  "$(as_user "$LEO" "insert into public.org_unit_members (unit_id, user_id, org_id) values ('$UNIT', '$ANA', '$B') returning org_id = '$A'")" "t"
check "a plain member cannot add to a unit they do not lead" \
  "$(as_user "$ANA" "insert into public.org_unit_members (unit_id, user_id, org_id) values ('$UNIT', '$GUS', '$A')" | grep -o 'row-level security')" \
  "row-level security"
check "people of another company cannot join a unit" \
  "$(as_user "$OWNER" "insert into public.org_unit_members (unit_id, user_id, org_id) values ('$SUB', '$BEA', '$A')")" \
  "ERROR: Sólo se pueden añadir personas activas de la empresa."
JT="$(as_user "$OWNER" "insert into public.job_titles (org_id, name) values ('$A', 'Jefa de Operaciones') returning id" | head -1)"
q "update public.memberships set job_title_id = '$JT', primary_unit_id = '$UNIT' where user_id = '$ANA'" >/dev/null
as_user "$OWNER" "delete from public.job_titles where id = '$JT'" >/dev/null
check "deleting a job title leaves its holders without one" \
  "$(q "select coalesce(job_title_id::text, 'none') || '|' || (primary_unit_id = '$UNIT') from public.memberships where user_id = '$ANA'")" "none|true"

check "colleagues read each other's profiles" \
  "$(as_user "$ANA" "select string_agg(email, ',' order by email) from public.profiles")" \
  "ana@a.example,gus@a.example,leo@a.example,owner@a.example"
check "another company sees none of A's people or structure" \
  "$(as_user "$BEA" "select (select count(*) from public.profiles where id <> '$BEA') || '|' ||
       (select count(*) from public.org_units) || '|' || (select count(*) from public.org_unit_members) || '|' ||
       (select count(*) from public.memberships where org_id = '$A')")" "0|0|0|0"

MS_ANA="$(q "select id from public.memberships where user_id = '$ANA'")"
as_user "$ANA" "insert into public.member_contacts (membership_id, org_id, user_id, work_phone)
  values ('$MS_ANA', '$B', '$BEA', ' +56 2 2222 3333 ')
  on conflict (membership_id) do update set work_phone = excluded.work_phone, updated_at = now()" >/dev/null
phones() { as_user "$1" "select coalesce(string_agg(work_phone, ','), '-') from public.member_contacts"; }
check "work phone row follows its membership" \
  "$(q "select (org_id = '$A') || '|' || (user_id = '$ANA') || '|' || work_phone from public.member_contacts")" "true|true|+56 2 2222 3333"
check "own phone visible, hidden from colleagues while show_phone is off" \
  "$(phones "$ANA") $(phones "$LEO")" "+56 2 2222 3333 -"
as_user "$ANA" "update public.memberships set show_phone = true where id = '$MS_ANA'" >/dev/null
check "shown to colleagues once show_phone is on, never to other companies" \
  "$(phones "$LEO") $(phones "$BEA")" "+56 2 2222 3333 -"
check "nobody writes another person's phone" \
  "$(as_user "$LEO" "insert into public.member_contacts (membership_id, org_id, user_id) values ('$MS_ANA', '$A', '$LEO')" | grep -o 'row-level security')" \
  "row-level security"

# --- creating conversations, and who may -----------------------------------------------------
create() { # create USER ARGS...: the new id, or the error text
  as_user "$1" "select public.create_conversation($2)" | head -1
}
PUB="$(create "$ANA" "p_org => '$A', p_kind => 'public', p_name => 'general', p_members => '{}', p_topic => 'Todo y nada'")"
PRIV="$(create "$OWNER" "p_org => '$A', p_kind => 'private', p_name => 'directorio', p_members => '{$ANA}'")"
GRP="$(create "$ANA" "p_org => '$A', p_kind => 'group', p_name => '  ', p_members => '{$LEO,$OWNER}'")"
DEPT="$(create "$LEO" "p_org => '$A', p_kind => 'department', p_name => 'operaciones', p_unit => '$UNIT'")"
ERR_CREATE="$(while IFS='|' read -r who args; do
  printf '%s\n' "$(create "${!who}" "$args")"
done <<CASES
GUS|p_org => '$A', p_kind => 'public', p_name => 'invitados'
GUS|p_org => '$A', p_kind => 'group', p_members => '{$ANA,$LEO}'
ANA|p_org => '$A', p_kind => 'department', p_name => 'ops', p_unit => '$UNIT'
OWNER|p_org => '$A', p_kind => 'department', p_name => 'ops'
OWNER|p_org => '$A', p_kind => 'public', p_name => '#'
OWNER|p_org => '$A', p_kind => 'private', p_name => 'mixto', p_members => '{$BEA}'
OWNER|p_org => '$A', p_kind => 'dm', p_members => '{$ANA}'
BEA|p_org => '$A', p_kind => 'public', p_name => 'intrusos'
CASES
)"
check "creation refusals, case by case" "$ERR_CREATE" "$(cat <<'TXT'
ERROR: No tienes permiso para crear canales.
ERROR: Las personas invitadas no pueden crear grupos.
ERROR: No tienes permiso para crear el canal de esta unidad.
ERROR: Elige el departamento, área o equipo.
ERROR: El nombre debe tener al menos 2 caracteres.
ERROR: Alguna de las personas elegidas no pertenece a la empresa.
ERROR: Tipo de conversación no válido.
ERROR: No perteneces a esta empresa.
TXT
)"
check "creator is owner, members join; unnamed group; department tied to its unit with its people" \
  "$(q "select string_agg(c.kind || ':' || coalesce(c.name, '-') || ':' || coalesce(c.unit_id::text = '$UNIT', false)
                          || ':' || (select string_agg(p.email || '=' || cm.role, ' ' order by p.email)
                                     from public.conversation_members cm join public.profiles p on p.id = cm.user_id
                                     where cm.conversation_id = c.id), ' / ' order by c.kind)
        from public.conversations c where c.id in ('$PUB', '$PRIV', '$GRP', '$DEPT')")" \
  "department:operaciones:true:ana@a.example=member leo@a.example=owner / group:-:false:ana@a.example=owner leo@a.example=member owner@a.example=member / private:directorio:false:ana@a.example=member owner@a.example=owner / public:general:false:ana@a.example=owner"

# --- direct conversations ---------------------------------------------------------------------
# Two calls at once: the first holds its transaction open while the second arrives.
dm_call() { # dm_call ME OTHER HOLD_SECONDS
  korvi_psql "$URL" -At <<SQL 2>&1 | tidy
begin;
select set_config('role', 'authenticated', true),
       set_config('request.jwt.claims', '{"sub":"$1","role":"authenticated"}', true) \\g /dev/null
select public.get_or_create_dm('$A', '$2');
select pg_sleep($3) \\g /dev/null
commit;
SQL
}
dm_call "$OWNER" "$ANA" 0.6 > "$WORK/dm1" &
first=$!
sleep 0.2
dm_call "$ANA" "$OWNER" 0 > "$WORK/dm2" &
wait "$first" "$!"
DM="$(cat "$WORK/dm1")"
check "two simultaneous get_or_create_dm calls yield one conversation" \
  "$(cat "$WORK/dm2") $(q "select count(*) from public.conversations where kind = 'dm'")" "$DM 1"
check "a later call, from either side, finds it again" \
  "$(as_user "$ANA" "select public.get_or_create_dm('$A', '$OWNER') = '$DM'")" "t"
check "no direct conversation with oneself or with another company's people" \
  "$(as_user "$ANA" "select public.get_or_create_dm('$A', '$ANA')") / $(as_user "$ANA" "select public.get_or_create_dm('$A', '$BEA')")" \
  "ERROR: Elige a otra persona para la conversación. / ERROR: Esta persona no pertenece a la empresa."

# --- adding members, joining, leaving -----------------------------------------------------------
add() { as_user "$1" "select public.add_conversation_members('$2', '{$3}')" | head -1; }
ADDS="$(while read -r who conv users; do
  printf '%s %s\n' "$who:$conv" "$(add "${!who}" "${!conv}" "${!users}")"
done <<'CASES'
ANA PUB LEO
GUS PUB GUS
ANA PRIV LEO
OWNER PRIV LEO
LEO GRP GUS
ANA DEPT OWNER
LEO DEPT OWNER
OWNER DM LEO
OWNER PRIV BEA
BEA PUB BEA
CASES
)"
check "who may add people, case by case" "$ADDS" "$(cat <<'TXT'
ANA:PUB 1
GUS:PUB 1
ANA:PRIV ERROR: No tienes permiso para añadir personas a esta conversación.
OWNER:PRIV 1
LEO:GRP 1
ANA:DEPT ERROR: No tienes permiso para añadir personas a esta conversación.
LEO:DEPT 1
OWNER:DM ERROR: No se pueden añadir personas a una conversación directa.
OWNER:PRIV ERROR: Alguna de las personas elegidas no pertenece a la empresa.
BEA:PUB ERROR: La conversación no existe o no tienes acceso.
TXT
)"
removed() { as_user "$1" "with d as (delete from public.conversation_members where conversation_id = '$2' and user_id = '$3' returning 1) select count(*) from d"; }
check "removing: a moderator may, an ordinary member may not, nobody in a direct conversation, anyone may leave" \
  "$(removed "$ANA" "$PRIV" "$LEO") $(removed "$OWNER" "$PRIV" "$LEO") $(removed "$OWNER" "$DM" "$ANA") $(removed "$GUS" "$PUB" "$GUS")" \
  "0 1 0 1"
PUB2="$(create "$OWNER" "p_org => '$A', p_kind => 'public', p_name => 'anuncios'")"
check "joining: open channels only, never another company's" \
  "$(as_user "$GUS" "select public.join_conversation('$PUB2') = '$PUB2'") / $(as_user "$GUS" "select public.join_conversation('$PRIV')") / $(as_user "$BEA" "select public.join_conversation('$PUB2')")" \
  "t / ERROR: Sólo puedes unirte a canales públicos o de equipo. / ERROR: La conversación no existe o no tienes acceso."
check "archiving is for moderators; renaming a direct conversation for nobody" \
  "$(as_user "$GUS" "with u as (update public.conversations set is_archived = true where id = '$PUB2' returning 1) select count(*) from u") $(as_user "$OWNER" "with u as (update public.conversations set name = 'x' where id = '$DM' returning 1) select count(*) from u")" \
  "0 0"

# --- reading: inside and outside the company --------------------------------------------------
visible() { as_user "$1" "select coalesce(string_agg(coalesce(name, kind), ',' order by coalesce(name, kind)), '-') from public.conversations"; }
check "what each person can read" \
  "$(visible "$ANA") | $(visible "$LEO") | $(visible "$BEA")" \
  "anuncios,directorio,dm,general,group,operaciones | anuncios,general,group,operaciones | -"
as_user "$OWNER" "insert into public.messages (id, org_id, conversation_id, sender_id, body)
  values ('10000000-0000-4000-8000-000000000001', '$A', '$PRIV', '$OWNER', 'Sólo para el directorio')" >/dev/null
check "another company reads no message and cannot post" \
  "$(as_user "$BEA" "select count(*) from public.messages") $(as_user "$BEA" "insert into public.messages (org_id, conversation_id, sender_id, body) values ('$A', '$PUB', '$BEA', 'hola')" | grep -o 'row-level security')" \
  "0 row-level security"
check "a colleague outside a private channel neither reads nor posts there" \
  "$(as_user "$LEO" "select count(*) from public.messages where conversation_id = '$PRIV'") $(as_user "$LEO" "insert into public.messages (org_id, conversation_id, sender_id, body) values ('$A', '$PRIV', '$LEO', 'hola')" | grep -o 'row-level security')" \
  "0 row-level security"
check "posting as someone else is refused" \
  "$(as_user "$ANA" "insert into public.messages (org_id, conversation_id, sender_id, body) values ('$A', '$PUB', '$OWNER', 'suplantación')" | grep -o 'row-level security')" \
  "row-level security"
as_user "$GUS" "insert into public.messages (org_id, conversation_id, sender_id, body) values ('$A', '$DEPT', '$GUS', 'Hola, ¿me suman?')" >/dev/null
check "a first post in an open channel joins the author" \
  "$(q "select role from public.conversation_members where conversation_id = '$DEPT' and user_id = '$GUS'")" "member"

# --- unread counts and the conversation list ----------------------------------------------------
post() { as_user "$1" "insert into public.messages (org_id, conversation_id, sender_id, body, mentions) values ('$A', '$2', '$1', '$3', '${4:-{\}}') returning id" | head -1; }
post "$OWNER" "$PUB" "Buenos días" >/dev/null
post "$OWNER" "$PUB" "Reunión a las 10" >/dev/null
GONE="$(post "$OWNER" "$PUB" "Perdón, mensaje equivocado")"
post "$ANA" "$PUB" "¡Perfecto!" >/dev/null
post "$OWNER" "$DM" "¿Tienes un minuto?" >/dev/null
as_user "$OWNER" "update public.messages set deleted_at = now() where id = '$GONE'" >/dev/null
as_user "$ANA" "update public.conversation_members set muted = true where conversation_id = '$GRP' and user_id = '$ANA'" >/dev/null
post "$LEO" "$GRP" "Mañana llego tarde" >/dev/null
list() { as_user "$1" "select string_agg(coalesce(name, kind) || ':' || is_member || ':' || muted || ':' || unread
                          || ':' || coalesce((other_user_id = '$2')::text, '-'), ' ' order by coalesce(name, kind))
                       from public.my_conversations('$A')"; }
check "Ana's list: unread leaves out own and deleted messages, muted flag, partner of the direct conversation" \
  "$(list "$ANA" "$OWNER")" \
  "anuncios:false:false:0:- directorio:true:false:1:- dm:true:false:1:true general:true:false:2:- group:true:true:1:- operaciones:true:false:1:-"
as_user "$ANA" "select public.mark_conversation_read('$PUB')" >/dev/null
as_user "$ANA" "select public.mark_conversation_read('$DM')" >/dev/null
post "$OWNER" "$DM" "Te llamo luego" >/dev/null
check "after mark_conversation_read: 0, then the next message counts again" \
  "$(as_user "$ANA" "select string_agg(coalesce(name, kind) || ':' || unread, ' ' order by coalesce(name, kind)) from public.my_conversations('$A') where kind in ('public', 'dm') and is_member")" \
  "dm:1 general:0"
check "list order: members' rows first, most recent first; last_message_at is the latest message" \
  "$(as_user "$ANA" "select string_agg(coalesce(name, kind), ',') from public.my_conversations('$A')") $(as_user "$ANA" "select last_message_at = (select max(created_at) from public.messages where conversation_id = '$DM') from public.my_conversations('$A') where kind = 'dm'")" \
  "dm,group,general,operaciones,directorio,anuncios t"
check "another company's people get an empty list for A" \
  "$(as_user "$BEA" "select count(*) from public.my_conversations('$A')")" "0"
check "seen marks reach the members: read times are visible to them" \
  "$(as_user "$OWNER" "select last_read_at is not null from public.conversation_members where conversation_id = '$DM' and user_id = '$ANA'")" "t"

# --- editing, deleting, search ------------------------------------------------------------------
MSG="$(post "$ANA" "$PUB" "Revisamos los contratos de transporte")"
check "search column uses the Spanish configuration" \
  "$(q "select search @@ websearch_to_tsquery('spanish', 'contrato transportes') from public.messages where id = '$MSG'")" "t"
check "a fresh message is not edited" "$(q "select edited_at is null from public.messages where id = '$MSG'")" "t"
as_user "$ANA" "update public.messages set body = 'Revisamos las facturas pendientes' where id = '$MSG'" >/dev/null
check "editing sets edited_at and refreshes the search column" \
  "$(q "select edited_at is not null, search @@ websearch_to_tsquery('spanish', 'factura'), search @@ websearch_to_tsquery('spanish', 'contrato') from public.messages where id = '$MSG'")" "t|t|f"
check "deleting is not editing" "$(q "select edited_at is null from public.messages where id = '$GONE'")" "t"
check "only the author edits: a moderator's edit is refused, a colleague's touches nothing" \
  "$(as_user "$OWNER" "update public.messages set body = 'x' where id = '$MSG'") / $(as_user "$LEO" "with u as (update public.messages set body = 'x' where id = '$MSG' returning 1) select count(*) from u")" \
  "ERROR: Sólo el autor puede editar el mensaje. / 0"
check "a colleague cannot delete someone else's message" \
  "$(as_user "$LEO" "with u as (update public.messages set deleted_at = now() where id = '$MSG' returning 1) select count(*) from u")" "0"
as_user "$OWNER" "update public.messages set deleted_at = '2000-01-01' where id = '$MSG'" >/dev/null
check "a moderator deletes: server time, content gone, the row stays" \
  "$(q "select (deleted_at > now() - interval '1 minute') || '|' || body || '|' || attachments::text from public.messages where id = '$MSG'")" "true||[]"
check "a deleted message stays deleted" \
  "$(as_user "$ANA" "update public.messages set body = 'de vuelta' where id = '$MSG'")" "ERROR: El mensaje fue eliminado."
check "timestamps are the server's: the API cannot set them" \
  "$(as_user "$ANA" "update public.messages set created_at = now() where id = '$GONE'" | grep -o 'permission denied')" "permission denied"
check "a reply must stay in its conversation" \
  "$(as_user "$ANA" "insert into public.messages (org_id, conversation_id, sender_id, body, parent_id) values ('$A', '$GRP', '$ANA', 'x', '$GONE')")" \
  "ERROR: Sólo puedes responder a mensajes de la misma conversación."

# --- reactions ---------------------------------------------------------------------------------
HELLO="$(q "select id from public.messages where body = 'Buenos días'")"
react() { as_user "$1" "insert into public.message_reactions (message_id, user_id, emoji, org_id, conversation_id) values ('$HELLO', '$1', '$2', '$B', '$DM') returning conversation_id = '$PUB'" | sed 's/.*duplicate key.*/duplicate/; s/.*row-level security.*/refused/' | head -1; }
check "reactions: filled from their message, one per (message, user, emoji), none from outside" \
  "$(react "$ANA" 👍) $(react "$ANA" 👍) $(react "$OWNER" 👍) $(react "$BEA" 👍)" "t duplicate t refused"
check "a reaction is removed only by its author" \
  "$(as_user "$OWNER" "with d as (delete from public.message_reactions where user_id = '$ANA' returning 1) select count(*) from d") $(as_user "$ANA" "with d as (delete from public.message_reactions where user_id = '$ANA' returning 1) select count(*) from d")" \
  "0 1"

# --- notifications -------------------------------------------------------------------------------
q "delete from public.notifications" >/dev/null
post "$ANA" "$PUB" "@Leo Lead y @Bea Other, ¿lo ven?" "{$LEO,$BEA,$ANA}" >/dev/null
post "$ANA" "$PRIV" "@Leo Lead mira esto" "{$LEO}" >/dev/null
post "$ANA" "$DM" "Sí, dime" >/dev/null
check "a mention notifies readers of the conversation (not the author, not outsiders); a direct message its partner" \
  "$(q "select string_agg(p.email || ':' || n.kind || ':' || n.title || ':' || (n.link ->> 'conversation_id' is not null and n.link ->> 'message_id' is not null), ' / ' order by p.email, n.kind)
        from public.notifications n join public.profiles p on p.id = n.user_id")" \
  "leo@a.example:mention:Ana Worker te mencionó en #general:true / owner@a.example:dm:Mensaje de Ana Worker:true"
check "notifications are their recipient's alone, who marks and deletes them" \
  "$(as_user "$ANA" "select count(*) from public.notifications") $(as_user "$LEO" "with u as (update public.notifications set read_at = now() returning 1) select count(*) from u") $(as_user "$LEO" "insert into public.notifications (org_id, user_id, kind, title) values ('$A', '$LEO', 'dm', 'x')" | grep -o 'permission denied')" \
  "0 1 permission denied"

# --- private realtime channels ------------------------------------------------------------------
CHANNELS="$(while read -r who topic; do
  printf '%s %s\n' "$who $topic" "$(channel_access "${!who}" "$(eval echo "$topic")")"
done <<'CASES'
ANA org:$A
BEA org:$A
ANA people:$A
BEA people:$A
ANA conv:$PRIV
LEO conv:$PRIV
BEA conv:$PUB
ANA convlist:$A
BEA unread:$A
LEO notif:$LEO:$A
ANA notif:$LEO:$A
ANA org:not-a-uuid
CASES
)"
check "private channels: members of the company or conversation only" "$CHANNELS" "$(cat <<'TXT'
ANA org:$A read=1 write=1
BEA org:$A read=0 write=0
ANA people:$A read=1 write=1
BEA people:$A read=0 write=0
ANA conv:$PRIV read=1 write=1
LEO conv:$PRIV read=0 write=0
BEA conv:$PUB read=0 write=0
ANA convlist:$A read=1 write=0
BEA unread:$A read=0 write=0
LEO notif:$LEO:$A read=1 write=0
ANA notif:$LEO:$A read=0 write=0
ANA org:not-a-uuid read=0 write=0
TXT
)"
check "live tables are in the change feed" \
  "$(q "select string_agg(tablename, ',' order by tablename) from pg_publication_tables where pubname = 'supabase_realtime' and tablename in ('profiles','org_units','org_unit_members','job_titles','conversations','conversation_members','messages','message_reactions','notifications')")" \
  "conversation_members,conversations,job_titles,message_reactions,messages,notifications,org_unit_members,org_units,profiles"

# Suspension closes the door: no reading, no list, no channel.
q "update public.memberships set status = 'suspended' where user_id = '$LEO'" >/dev/null
check "a suspended member reads nothing and gets no list" \
  "$(as_user "$LEO" "select count(*) from public.messages") $(as_user "$LEO" "select count(*) from public.my_conversations('$A')") $(channel_access "$LEO" "org:$A")" \
  "0 0 read=0 write=0"

finish
