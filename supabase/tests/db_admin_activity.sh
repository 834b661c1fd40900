#!/usr/bin/env bash
# The company audit log follows conversations, meetings and files: one entry per action, with
# the actor, and none for what is private (direct conversations) or never happened (abandoned
# uploads, the members a conversation is created with, a folder's contents trashed with it).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

OWNER="$(new_user owner@a.example 'Olga Owner')"
WORKER="$(new_user worker@a.example 'Walter Worker')"
OTHER="$(new_user other@a.example 'Otto Otro')"
A="$(new_org "$OWNER" empresa-a 'Empresa A')"
join_org "$A" "$WORKER" worker
join_org "$A" "$OTHER" worker
one() { head -1; }
since() { q "select coalesce(max(id), 0) from public.audit_logs" | one; }
# entries SINCE: "action:name:actor" of the company's entries after that id.
entries() {
  q "select string_agg(a.action || ':' || coalesce(a.metadata ->> 'name', '-') || ':' || coalesce(p.full_name, 'Sistema'), ' | ' order by a.id)
     from public.audit_logs a left join public.profiles p on p.id = a.actor_id
     where a.org_id = '$A' and a.id > $1"
}

# --- Conversations ---------------------------------------------------------------------------
S="$(since)"
CH="$(as_user "$OWNER" "select public.create_conversation('$A', 'private', 'finanzas', array['$WORKER']::uuid[])" | one)"
as_user "$OWNER" "select public.get_or_create_dm('$A', '$WORKER')" >/dev/null
q "update public.conversations set created_at = now() - interval '1 minute' where id = '$CH'" >/dev/null
as_user "$OWNER" "select public.add_conversation_members('$CH', array['$OTHER']::uuid[])" >/dev/null
check "a channel's creation and a later addition, no entry for a direct conversation" "$(entries "$S")" \
  "conversation.created:finanzas:Olga Owner | conversation.members_added:finanzas:Olga Owner"
check "the addition counts the people added" \
  "$(q "select metadata ->> 'count' from public.audit_logs where action = 'conversation.members_added'")" "1"

# --- Meetings ----------------------------------------------------------------------------------
S="$(since)"
M1="$(as_user "$OWNER" "select public.create_meeting('$A', 'Comité', 'instant')" | one)"
M2="$(as_user "$OWNER" "select public.create_meeting('$A', 'Revisión', 'instant')" | one)"
as_user "$OWNER" "select public.cancel_meeting('$M2')" >/dev/null
q "update public.meetings set status = 'ended', ended_at = now() where id = '$M1'" >/dev/null
check "meetings created, cancelled by their host and ended by the system" "$(entries "$S")" \
  "meeting.created:Comité:Olga Owner | meeting.created:Revisión:Olga Owner | meeting.cancelled:Revisión:Olga Owner | meeting.ended:Comité:Sistema"

# --- Files, as the table sees them whatever path writes it ------------------------------------
S="$(since)"
file() { # file NAME STATUS: a file row of the worker's, as a reservation writes it
  q "insert into public.files (org_id, name, size_bytes, storage_path, uploaded_by, visibility, status)
     values ('$A', '$1', 10, '$A/' || gen_random_uuid(), '$WORKER', 'org', '$2') returning id" | one
}
F="$(file informe.pdf pending)"
ABANDONED="$(file abandonado.pdf pending)"
FOLDER="$(q "insert into public.file_folders (org_id, name, visibility, owner_id) values ('$A', 'Contratos', 'org', '$WORKER') returning id" | one)"
SUB="$(q "insert into public.file_folders (org_id, name, visibility, owner_id, parent_id) values ('$A', 'Viejos', 'org', '$WORKER', '$FOLDER') returning id" | one)"
INSIDE="$(file dentro.pdf pending)"
while IFS='|' read -r who stmt; do
  if [ "$who" = service ]; then q "$stmt" >/dev/null; else as_user "${!who}" "$stmt" >/dev/null; fi
done <<EOF
service|update public.files set status = 'ready' where id = '$F'
service|update public.files set status = 'ready', folder_id = '$SUB' where id = '$INSIDE'
service|update public.files set folder_id = '$FOLDER' where id = '$F'
WORKER|select public.share_file('$F', array['$OTHER', '$OWNER']::uuid[])
WORKER|select public.trash_file('$F')
service|delete from public.files where id = '$F'
service|delete from public.files where id = '$ABANDONED'
WORKER|select public.trash_folder('$FOLDER')
EOF
check "uploads, a move, a share, trash and purge; one entry for a folder and what it holds" "$(entries "$S")" \
  "file.uploaded:informe.pdf:Sistema | file.uploaded:dentro.pdf:Sistema | file.moved:informe.pdf:Sistema | file.shared:informe.pdf:Walter Worker | file.trashed:informe.pdf:Walter Worker | file.purged:informe.pdf:Sistema | folder.trashed:Contratos:Walter Worker"
check "the share counts its recipients" "$(q "select metadata ->> 'count' from public.audit_logs where action = 'file.shared'")" "2"
check "the trashed folder's file really went with it" \
  "$(q "select deleted_at is not null from public.files where id = '$INSIDE'")" "t"

finish
