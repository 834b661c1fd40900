#!/usr/bin/env bash
# The upload protocol in the database: reserve, store (as the storage service would, under
# the caller's role), confirm, clean-up; the platform's limits and the company quota; who
# may read, write and remove the stored objects.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

OWNER="$(new_user owner@a.example 'Olga Owner')"
ANA="$(new_user ana@a.example 'Ana Worker')"
LEO="$(new_user leo@a.example 'Leo Worker')"
BEA="$(new_user bea@b.example 'Bea Other')"
A="$(new_org "$OWNER" empresa-a 'Empresa A')"
B="$(new_org "$BEA" empresa-b 'Empresa B')"
join_org "$A" "$ANA" worker
join_org "$A" "$LEO" worker
MB=1048576
q "update public.storage_settings set org_quota_bytes = $((4 * MB)), max_file_bytes = $((2 * MB))" >/dev/null

# reserve USER ARGS: "file_id path", or the error text.
reserve() { as_user "$1" "select r ->> 'file_id', r ->> 'path' from public.reserve_file_upload($2) r" | tr '|' ' '; }
# store USER PATH SIZE: the storage service's row for an upload, written as the caller.
store() {
  as_user "$1" "insert into storage.objects (bucket_id, name, owner, owner_id, metadata)
    values ('org-files', '$2', '$1', '$1', jsonb_build_object('size', $3, 'mimetype', 'text/plain')) returning 'stored'" \
    | sed 's/.*row-level security.*/refused/'
}
usage() { as_user "$1" "select (r ->> 'used') || '/' || (r ->> 'quota') from public.storage_usage('$A') r"; }

# --- a whole upload ---------------------------------------------------------------------------
read -r F1 P1 <<<"$(reserve "$ANA" "p_org => '$A', p_name => 'Informe final.PDF', p_size => $MB, p_mime => '', p_visibility => 'org'")"
check "reserve: a pending row with a unique path of ids only" \
  "$(q "select status || '|' || mime_type || '|' || name || '|' || (storage_path = '$A/' || id || '.pdf') from public.files where id = '$F1'")" \
  "pending|application/octet-stream|Informe final.PDF|true"
read -r F2 P2 <<<"$(reserve "$ANA" "p_org => '$A', p_name => 'Informe final.PDF', p_size => $MB, p_visibility => 'org'")"
check "the same name reserved twice gets two paths" "$([ "$P1" != "$P2" ] && echo distinct)" "distinct"
check "a pending row is its uploader's alone; colleagues list only ready files" \
  "$(as_user "$ANA" "select count(*) from public.files") $(as_user "$LEO" "select count(*) from public.files")" "2 0"
check "a reserved path is written only by the one who reserved it, and no unreserved path at all" \
  "$(store "$LEO" "$P1" "$MB") $(store "$ANA" "$A/made-up.txt" 10) $(store "$ANA" "$P1" "$MB")" "refused refused stored"
check "confirming needs the stored object, and only the uploader confirms" \
  "$(as_user "$ANA" "select public.confirm_file_upload('$F2')") / $(as_user "$LEO" "select public.confirm_file_upload('$F1')")" \
  "ERROR: El archivo no llegó al almacenamiento. Inténtalo de nuevo. / ERROR: La subida no existe o no es tuya."
as_user "$ANA" "select public.confirm_file_upload('$F1')" >/dev/null
check "confirmed: ready, listed for colleagues, object readable by them, not by another company" \
  "$(q "select status from public.files where id = '$F1'") $(as_user "$LEO" "select count(*) from public.files") $(as_user "$LEO" "select count(*) from storage.objects where name = '$P1'") $(as_user "$BEA" "select count(*) from storage.objects where name = '$P1'")" \
  "ready 1 1 0"
check "a confirmed path can no longer be overwritten" \
  "$(as_user "$ANA" "with u as (update storage.objects set metadata = '{}' where name = '$P1' returning 1) select count(*) from u")" "0"

# --- clean-up ---------------------------------------------------------------------------------
check "purge: a ready file outside the trash stays; someone else's reservation is refused" \
  "$(as_user "$ANA" "select public.purge_file('$F1')") / $(as_user "$LEO" "select public.purge_file('$F2')")" \
  "ERROR: Envía el archivo a la papelera antes de eliminarlo definitivamente. / ERROR: La subida no es tuya."
as_user "$ANA" "select public.purge_file('$F2')" >/dev/null
check "the uploader purges a reservation; purging again is harmless" \
  "$(q "select count(*) from public.files where id = '$F2'") $(as_user "$ANA" "select public.purge_file('$F2')")." "0 ."
read -r F3 P3 <<<"$(reserve "$ANA" "p_org => '$A', p_name => 'roto.bin', p_size => 10, p_visibility => 'private'")"
store "$ANA" "$P3" 10 >/dev/null
check "after a failed confirm the uploader removes the object, a colleague cannot" \
  "$(as_user "$LEO" "with d as (delete from storage.objects where name = '$P3' returning 1) select count(*) from d") $(as_user "$ANA" "with d as (delete from storage.objects where name = '$P3' returning 1) select count(*) from d")" \
  "0 1"
as_user "$ANA" "select public.purge_file('$F3')" >/dev/null

# --- limits -----------------------------------------------------------------------------------
LIMITS="$(while read -r size name; do
  printf '%s\n' "$(reserve "$ANA" "p_org => '$A', p_name => '$name', p_size => $size, p_visibility => 'org'" | sed 's/^[0-9a-f-]\{36\} .*/reserved/')"
done <<CASES
$((2 * MB)) limite.zip
$((2 * MB + 1)) grande.zip
0 vacio.txt
$((2 * MB)) cupo.zip
CASES
)"
check "per-file limit from the settings row, empty files, the company quota (reservations count)" "$LIMITS" "$(cat <<'TXT'
reserved
ERROR: STORAGE_FILE: «grande.zip» supera el máximo de 2.0 MB por archivo.
ERROR: «vacio.txt» está vacío.
ERROR: STORAGE_QUOTA: No queda espacio para «cupo.zip». La empresa usa 3.0 MB de 4.0 MB; vacía la papelera o libera espacio.
TXT
)"
q "update public.files set status = 'ready', deleted_at = now() where name = 'limite.zip'" >/dev/null
check "storage_usage: the trash counts as used; members only" \
  "$(usage "$ANA") / $(usage "$BEA")" "$((3 * MB))/$((4 * MB)) / ERROR: No perteneces a esta empresa."
reserve "$LEO" "p_org => '$A', p_name => 'abandonado.zip', p_size => $MB, p_visibility => 'org'" >/dev/null
q "update public.files set created_at = now() - interval '2 hours' where name = 'abandonado.zip'" >/dev/null
check "an abandoned reservation stops holding space" \
  "$(reserve "$LEO" "p_org => '$A', p_name => 'a.txt', p_size => $((MB / 2)), p_visibility => 'org'" | sed 's/^[0-9a-f-]\{36\} .*/reserved/')" "reserved"
q "update public.storage_settings set total_budget_bytes = $((5 * MB)), org_quota_bytes = $((5 * MB))" >/dev/null
q "insert into public.files (org_id, name, size_bytes, storage_path, visibility, status)
   values ('$B', 'b.bin', $((2 * MB)), '$B/x.bin', 'org', 'ready')" >/dev/null
check "the platform's total budget stops every company" \
  "$(reserve "$ANA" "p_org => '$A', p_name => 'b.zip', p_size => $MB, p_visibility => 'org'")" \
  "ERROR: STORAGE_QUOTA: La plataforma alcanzó su límite de almacenamiento. Inténtalo más tarde o avisa a tu administrador."
check "limits above the free tier are refused" \
  "$(q "update public.storage_settings set total_budget_bytes = 2147483648" | cut -c1-27)" "ERROR: storage_budget_free:"
check "only platform staff read or change the limits" \
  "$(as_user "$OWNER" "select count(*) from public.storage_settings") $(as_user "$OWNER" "with u as (update public.storage_settings set max_file_bytes = 1 returning 1) select count(*) from u")" \
  "0 0"
q "update public.storage_settings set total_budget_bytes = 1073741824, org_quota_bytes = $((100 * MB)), max_file_bytes = 52428800" >/dev/null

# --- targets ----------------------------------------------------------------------------------
# shellcheck disable=SC2034 # read by the case table below
ORG_UNIT="$(as_user "$OWNER" "insert into public.org_units (org_id, name) values ('$A', 'Diseño') returning id" | head -1)"
PRIV="$(as_user "$OWNER" "select public.create_conversation('$A', 'private', 'directorio', '{$ANA}')")"
TARGETS="$(while read -r who args; do
  printf '%s\n' "$(reserve "${!who}" "p_org => '$A', p_name => 'x.txt', p_size => 5, $(eval echo "\"$args\"")" | sed 's/^[0-9a-f-]\{36\} .*/reserved/')"
done <<'CASES'
ANA p_visibility => 'conversation', p_conversation => '$PRIV'
LEO p_visibility => 'conversation', p_conversation => '$PRIV'
LEO p_visibility => 'unit', p_unit => '$ORG_UNIT'
OWNER p_visibility => 'unit', p_unit => '$ORG_UNIT'
ANA p_visibility => 'org', p_folder => '$ORG_UNIT'
ANA p_visibility => 'everyone'
BEA p_visibility => 'org'
CASES
)"
check "where a file may go, case by case" "$TARGETS" "$(cat <<'TXT'
reserved
ERROR: No puedes adjuntar archivos en esta conversación.
ERROR: No puedes subir archivos a este equipo.
reserved
ERROR: La carpeta no existe en este espacio.
ERROR: Destino de archivo no válido.
ERROR: No perteneces a esta empresa.
TXT
)"
read -r CF CP <<<"$(reserve "$ANA" "p_org => '$A', p_name => 'acta.docx', p_size => 5, p_visibility => 'conversation', p_conversation => '$PRIV'")"
store "$ANA" "$CP" 5 >/dev/null
as_user "$ANA" "select public.confirm_file_upload('$CF')" >/dev/null
check "a conversation's file is read by its members only" \
  "$(as_user "$OWNER" "select count(*) from storage.objects where name = '$CP'") $(as_user "$LEO" "select count(*) from storage.objects where name = '$CP'") $(as_user "$LEO" "select count(*) from public.files where id = '$CF'")" \
  "1 0 0"
read -r BIG BP <<<"$(reserve "$ANA" "p_org => '$A', p_name => 'menos.txt', p_size => 5, p_visibility => 'org'")"
check "more bytes than reserved are not stored" "$(store "$ANA" "$BP" 900)" "refused"
# Should a larger object still get there (written by the service itself), confirming refuses it.
q "insert into storage.objects (bucket_id, name, owner, owner_id, metadata)
   values ('org-files', '$BP', '$ANA', '$ANA', jsonb_build_object('size', 900))" >/dev/null
check "the stored size may not exceed the reserved one" \
  "$(as_user "$ANA" "select public.confirm_file_upload('$BIG')")" "ERROR: El archivo guardado es mayor que el reservado. Vuelve a subirlo."

finish
