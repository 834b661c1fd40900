#!/usr/bin/env bash
# The file browser's rules in the database: who sees which space, folders and their names,
# moves within one company and space, sharing with its notification, the trash with restore
# and deletion for good (object first, then row), and the download log.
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
TEAM="$(as_user "$OWNER" "insert into public.org_units (org_id, name) values ('$A', 'Diseño') returning id" | head -1)"
q "insert into public.org_unit_members (unit_id, user_id) values ('$TEAM', '$ANA')" >/dev/null

# upload USER ORG NAME VISIBILITY [FOLDER] [UNIT]: reserve, store as the caller, confirm;
# prints "file_id path".
upload() {
  local folder="${5:+'$5'}" unit="${6:+'$6'}" id path
  read -r id path <<<"$(as_user "$1" "select r ->> 'file_id', r ->> 'path' from public.reserve_file_upload(
    p_org => '$2', p_name => '$3', p_size => 10, p_visibility => '$4',
    p_folder => ${folder:-null}, p_unit => ${unit:-null}) r" | tr '|' ' ')"
  as_user "$1" "insert into storage.objects (bucket_id, name, owner, owner_id, metadata)
    values ('org-files', '$path', '$1', '$1', '{\"size\": 10}')" >/dev/null
  as_user "$1" "select public.confirm_file_upload('$id')" >/dev/null
  echo "$id $path"
}
# names USER SQL-WHERE: the file names the user lists, sorted, comma-separated.
names() { as_user "$1" "select coalesce(string_agg(name, ',' order by name), '-') from public.files where $2"; }
remove_object() { # as the storage service's delete: rows actually removed
  as_user "$1" "with d as (delete from storage.objects where bucket_id = 'org-files' and name = '$2' returning 1) select count(*) from d"
}

# --- spaces -----------------------------------------------------------------------------------
read -r PRIV PRIV_PATH <<<"$(upload "$ANA" "$A" 'diario.txt' private)"
read -r ORGF ORGF_PATH <<<"$(upload "$ANA" "$A" 'manual.pdf' org)"
read -r UNITF UNITF_PATH <<<"$(upload "$ANA" "$A" 'boceto.png' unit '' "$TEAM")"
check "who lists what: personal only its uploader (not even the owner), team its members and files managers" \
  "$(names "$ANA" true) / $(names "$LEO" true) / $(names "$OWNER" true) / $(names "$BEA" true)" \
  "boceto.png,diario.txt,manual.pdf / manual.pdf / boceto.png,manual.pdf / -"
check "another company neither reads the objects nor signs them" \
  "$(as_user "$BEA" "select count(*) from storage.objects where bucket_id = 'org-files'") $(as_user "$LEO" "select count(*) from storage.objects where name = '$PRIV_PATH'")" \
  "0 0"

# --- folders and names ------------------------------------------------------------------------
folder() { as_user "$1" "select (public.create_folder($2)).id"; }
F1="$(folder "$ANA" "'$A', '  Proyectos  ', 'org'")"
F2="$(folder "$ANA" "'$A', 'Fase 1', 'org', '$F1'")"
F3="$(folder "$ANA" "'$A', 'Bocetos', 'org', '$F2'")"
FP="$(folder "$ANA" "'$A', 'Privada', 'private'")"
NAMES="$(while read -r who args; do
  printf '%s\n' "$(folder "${!who}" "$(eval echo "\"$args\"")" | sed 's/^[0-9a-f-]\{36\}$/created/')"
done <<'CASES'
ANA '$A', 'proyectos', 'org'
ANA '$A', 'proyectos', 'private'
ANA '$A', 'Fase 1', 'org'
ANA '$A', '   ', 'org'
ANA '$A', 'a/b', 'org'
ANA '$A', repeat('x', 121), 'org'
ANA '$A', 'Sub', 'org', '$FP'
LEO '$A', 'Sub', 'private', '$FP'
LEO '$A', 'Equipo', 'unit', null, '$TEAM'
BEA '$A', 'Intrusa', 'org'
ANA '$A', 'Equipo', 'unit', null, '$TEAM'
CASES
)"
check "folder names: trimmed, unique per place regardless of case, no slash, at most 120; spaces checked" "$NAMES" "$(cat <<'TXT'
ERROR: Ya existe una carpeta «proyectos» aquí.
created
created
ERROR: Escribe un nombre.
ERROR: El nombre no puede contener «/».
ERROR: El nombre es demasiado largo (máx. 120 caracteres).
ERROR: La carpeta no existe en este espacio.
ERROR: La carpeta no existe en este espacio.
ERROR: No perteneces a este equipo.
ERROR: No perteneces a esta empresa.
created
TXT
)"
check "a created folder keeps the trimmed name" "$(q "select name from public.file_folders where id = '$F1'")" "Proyectos"
check "a personal folder is seen by its owner only" \
  "$(as_user "$LEO" "select count(*) from public.file_folders where id = '$FP'") $(as_user "$OWNER" "select count(*) from public.file_folders where id = '$FP'")" "0 0"
check "rename: a colleague may not, a sibling's name collides, the owner may" \
  "$(as_user "$LEO" "select public.rename_folder('$F2', 'X')") / $(as_user "$ANA" "select public.rename_folder('$F1', 'FASE 1')") / $(as_user "$ANA" "select public.rename_folder('$F1', 'Proyectos 2026')")$(q "select name from public.file_folders where id = '$F1'")" \
  "ERROR: No puedes cambiar esta carpeta. / ERROR: Ya existe una carpeta «FASE 1» aquí. / Proyectos 2026"
check "a folder goes neither into its own child nor into another space" \
  "$(as_user "$ANA" "select public.move_folder('$F1', '$F3')") / $(as_user "$ANA" "select public.move_folder('$F1', '$F1')") / $(as_user "$ANA" "select public.move_folder('$F2', '$FP')")" \
  "ERROR: Una carpeta no puede ir dentro de sí misma. / ERROR: Una carpeta no puede ir dentro de sí misma. / ERROR: La carpeta de destino no está en este espacio."
as_user "$ANA" "select public.move_folder('$F3', '$F1')" >/dev/null
check "a folder moves within its space" "$(q "select parent_id from public.file_folders where id = '$F3'")" "$F1"

# --- files: rename and move -------------------------------------------------------------------
read -r G1 _ <<<"$(upload "$ANA" "$A" 'plano.dwg' org "$F1")"
read -r G2 _ <<<"$(upload "$ANA" "$A" 'plano.dwg' org "$F1")"
BF="$(folder "$BEA" "'$B', 'Ajena', 'org'")"
MOVES="$(while read -r who args; do
  printf '%s\n' "$(as_user "${!who}" "select 'moved' from public.move_file($(eval echo "\"$args\""))")"
done <<'CASES'
ANA '$G1', '$BF'
ANA '$G1', null, 'org', null
ANA '$G1', null, 'unit', '$BF'
LEO '$G1', null, 'org'
BEA '$G1', null, 'org'
OWNER '$ORGF', null, 'private'
ANA '$G2', null, 'org'
ANA '$G1', '$F2'
ANA '$UNITF', '$FP'
CASES
)"
check "moves: never into another company or into another user's space; names stay unique" "$MOVES" "$(cat <<'TXT'
ERROR: La carpeta de destino no existe en esta empresa.
moved
ERROR: El equipo no existe o está archivado.
ERROR: No puedes mover este archivo.
ERROR: El archivo no existe.
ERROR: Sólo quien subió el archivo puede hacerlo personal.
ERROR: Ya existe un archivo «plano.dwg» en el destino.
moved
moved
TXT
)"
check "a moved file takes its folder's space" \
  "$(q "select visibility || ' ' || coalesce(unit_id::text, '-') || ' ' || (folder_id = '$FP') from public.files where id = '$UNITF'")" \
  "private - true"
check "file rename: trimmed, at most 200, unique in its folder, manager may rename company files" \
  "$(as_user "$ANA" "select public.rename_file('$G1', repeat('y', 201))") / $(as_user "$LEO" "select public.rename_file('$G1', 'z')") / $(as_user "$OWNER" "select public.rename_file('$G1', ' plano final.dwg ')")$(q "select name from public.files where id = '$G1'")" \
  "ERROR: El nombre es demasiado largo (máx. 200 caracteres). / ERROR: No puedes cambiar este archivo. / plano final.dwg"

# --- sharing ----------------------------------------------------------------------------------
check "nothing shared yet: Leo cannot see Ana's personal file" "$(names "$LEO" "id = '$PRIV'")" "-"
check "sharing: only with active members of the company; a colleague may not share a personal file" \
  "$(as_user "$ANA" "select public.share_file('$PRIV', array['$BEA']::uuid[])") / $(as_user "$LEO" "select public.share_file('$PRIV', array['$OWNER']::uuid[])")" \
  "ERROR: Sólo puedes compartir con personas activas de la empresa. / ERROR: El archivo no existe."
check "share counts the new recipients only (not the uploader, not twice)" \
  "$(as_user "$ANA" "select public.share_file('$PRIV', array['$LEO', '$LEO', '$ANA']::uuid[])") $(as_user "$ANA" "select public.share_file('$PRIV', array['$LEO']::uuid[])")" "1 0"
check "the recipient lists it, reads its object, and has one notification that links to it" \
  "$(names "$LEO" "id in (select file_id from public.file_shares where user_id = '$LEO')") $(as_user "$LEO" "select count(*) from storage.objects where name = '$PRIV_PATH'") $(as_user "$LEO" "select kind || ' ' || title || ' ' || body || ' ' || (link ->> 'file_id' = '$PRIV') from public.notifications where kind = 'file_shared'")" \
  "diario.txt 1 file_shared Ana Worker compartió un archivo contigo diario.txt true"
check "the uploader sees the recipients; others do not" \
  "$(as_user "$ANA" "select count(*) from public.file_shares where file_id = '$PRIV'") $(as_user "$OWNER" "select count(*) from public.file_shares where file_id = '$PRIV'")" "1 0"
check "a recipient cannot move, rename or trash the shared file" \
  "$(as_user "$LEO" "select public.trash_file('$PRIV')") / $(as_user "$LEO" "select public.rename_file('$PRIV', 'mío')")" \
  "ERROR: No puedes enviar este archivo a la papelera. / ERROR: No puedes cambiar este archivo."
as_user "$ANA" "select public.unshare_file('$PRIV', '$LEO')" >/dev/null
check "unshare removes it again" "$(names "$LEO" "id = '$PRIV'") $(as_user "$LEO" "select count(*) from storage.objects where name = '$PRIV_PATH'")" "- 0"

# --- downloads --------------------------------------------------------------------------------
check "every access is logged; no access, no log" \
  "$(as_user "$LEO" "select public.log_file_download('$ORGF')")$(as_user "$LEO" "select public.log_file_download('$ORGF')")$(q "select count(*) from public.file_downloads where file_id = '$ORGF'") / $(as_user "$BEA" "select public.log_file_download('$ORGF')")" \
  "2 / ERROR: No tienes acceso a este archivo."

# --- trash, restore, purge --------------------------------------------------------------------
usage() { as_user "$ANA" "select r ->> 'used' from public.storage_usage('$A') r"; }
BEFORE="$(usage)"
read -r T1 T1_PATH <<<"$(upload "$ANA" "$A" 'borrador.txt' org "$F3")"
as_user "$ANA" "select public.trash_folder('$F1')" >/dev/null
check "trashing a folder trashes its subtree and the files in it; none are listed" \
  "$(q "select count(*) from public.file_folders where deleted_at is not null and id in ('$F1', '$F2', '$F3')") $(names "$ANA" "id in ('$G1', '$G2', '$T1')")" "3 -"
check "my trash: my files there; a colleague's trash does not have them; the usage still counts them" \
  "$(as_user "$ANA" "select string_agg(name, ',' order by name) from public.my_trash('$A')") / $(as_user "$LEO" "select count(*) from public.my_trash('$A')") / $(( $(usage) - BEFORE ))" \
  "borrador.txt,plano final.dwg,plano.dwg / 0 / 10"
check "a live file's object cannot be removed behind its row" "$(remove_object "$ANA" "$ORGF_PATH")" "0"
check "restore from a trashed folder lands at the root of its space, and says so" \
  "$(as_user "$ANA" "select public.restore_file('$T1')") $(q "select coalesce(folder_id::text, 'root') || ' ' || (deleted_at is null) from public.files where id = '$T1'")" \
  '{"to_root": true, "folder_id": null} root true'
as_user "$ANA" "select public.trash_file('$T1')" >/dev/null
check "purge order: the row stays while its object does; a colleague removes neither" \
  "$(as_user "$ANA" "select public.purge_file('$T1')") / $(remove_object "$LEO" "$T1_PATH") $(as_user "$LEO" "select public.purge_file('$T1')")" \
  "ERROR: El archivo sigue en el almacenamiento. Inténtalo de nuevo. / 0 ERROR: No tienes permiso para eliminar este archivo."
check "object removed but the purge not yet done: still in the trash, not restorable, still counted" \
  "$(remove_object "$ANA" "$T1_PATH") $(as_user "$ANA" "select count(*) from public.my_trash('$A') where id = '$T1'") / $(as_user "$ANA" "select public.restore_file('$T1')") / $(( $(usage) - BEFORE ))" \
  "1 1 / ERROR: El archivo ya no está en el almacenamiento. Elimínalo definitivamente. / 10"
as_user "$ANA" "select public.purge_file('$T1')" >/dev/null
check "after the purge: no row, no object, the space is back" \
  "$(q "select count(*) from public.files where id = '$T1'") $(q "select count(*) from storage.objects where name = '$T1_PATH'") $(( $(usage) - BEFORE ))" \
  "0 0 0"
check "another company cannot trash, restore or purge" \
  "$(as_user "$BEA" "select public.trash_file('$ORGF')") / $(as_user "$BEA" "select public.restore_file('$G1')") / $(as_user "$BEA" "select public.purge_file('$G1')")" \
  "ERROR: No puedes enviar este archivo a la papelera. / ERROR: No puedes restaurar este archivo. / ERROR: No tienes permiso para eliminar este archivo."
q "update public.file_folders set deleted_at = null, parent_id = null where id = '$F3'" >/dev/null
q "update public.files set folder_id = '$F3' where id = '$G1'" >/dev/null
check "a files manager sees company files in the trash and restores them to their live folder" \
  "$(as_user "$OWNER" "select count(*) from public.my_trash('$A') where id = '$G1'") $(as_user "$OWNER" "select public.restore_file('$G1') ->> 'to_root'") $(q "select folder_id from public.files where id = '$G1'")" \
  "1 false $F3"

finish
