#!/usr/bin/env bash
# The company structure in the database: the unit tree, job titles and reporting lines
# refuse loops and references to another company, and only structure managers (or a unit's
# lead, for its members) change them.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

OWNER="$(new_user owner@a.example 'Olga Owner')"
ADMIN="$(new_user admin@a.example 'Adán Admin')"
ANA="$(new_user ana@a.example 'Ana Worker')"
LEO="$(new_user leo@a.example 'Leo Lead')"
TEO="$(new_user teo@a.example 'Teo Worker')"
BEA="$(new_user bea@b.example 'Bea Other')"
A="$(new_org "$OWNER" empresa-a 'Empresa A')"
B="$(new_org "$BEA" empresa-b 'Empresa B')"
join_org "$A" "$ADMIN" admin
join_org "$A" "$ANA" worker
join_org "$A" "$LEO" worker
join_org "$A" "$TEO" worker

unit() { # unit AS NAME KIND PARENT -> id
  local parent="null"
  [ -n "${4:-}" ] && parent="'$4'"
  as_user "$1" "insert into public.org_units (org_id, name, kind, parent_id)
    values ('$A', '$2', '$3', $parent) returning id" | head -1
}

# --- the unit tree -------------------------------------------------------------------------
DEP="$(unit "$ADMIN" 'Operaciones' department)"
AREA="$(unit "$ADMIN" 'Logística' area "$DEP")"
TEAM="$(unit "$ADMIN" 'Flota' team "$AREA")"
OTHER="$(unit "$ADMIN" 'Ventas' department)"
check "an administrator builds a three-level tree" \
  "$(q "with recursive up(id, name, parent_id, depth) as (
          select id, name, parent_id, 0 from public.org_units where id = '$TEAM'
          union all select u.id, u.name, u.parent_id, depth + 1
          from public.org_units u join up on u.id = up.parent_id)
        select string_agg(name, ' < ' order by depth) from up")" "Flota < Logística < Operaciones"

LOOP="ERROR: Una unidad no puede depender de sí misma ni de sus subunidades."
for case in "itself|$DEP|$DEP" "its child|$DEP|$AREA" "a grandchild|$DEP|$TEAM" "a child of a child|$AREA|$TEAM"; do
  IFS='|' read -r label id parent <<<"$case"
  check "a unit cannot depend on $label" \
    "$(as_user "$ADMIN" "update public.org_units set parent_id = '$parent' where id = '$id'")" "$LOOP"
done
check "moving a branch elsewhere is fine" \
  "$(as_user "$ADMIN" "update public.org_units set parent_id = '$OTHER' where id = '$AREA' returning parent_id = '$OTHER'")" "t"
check "and the refused moves changed nothing" \
  "$(q "select coalesce(parent_id::text, 'top') from public.org_units where id = '$DEP'")" "top"

# --- job titles ------------------------------------------------------------------------------
title() { # title AS NAME REPORTS_TO -> id
  local up="null"
  [ -n "${3:-}" ] && up="'$3'"
  as_user "$1" "insert into public.job_titles (org_id, name, reports_to_id) values ('$A', '$2', $up) returning id" | head -1
}
CEO="$(title "$ADMIN" 'Gerente General')"
COO="$(title "$ADMIN" '  Jefa de Operaciones ' "$CEO")"
DRV="$(title "$ADMIN" 'Conductor' "$COO")"
check "job titles are added trimmed with their superior" \
  "$(q "select name || '>' || (select name from public.job_titles p where p.id = t.reports_to_id)
        from public.job_titles t where id = '$COO'")" "Jefa de Operaciones>Gerente General"
TLOOP="ERROR: Un cargo no puede reportar a sí mismo ni a sus subordinados."
for case in "itself|$CEO|$CEO" "a subordinate|$CEO|$COO" "a subordinate's subordinate|$CEO|$DRV"; do
  IFS='|' read -r label id up <<<"$case"
  got="$(as_user "$OWNER" "update public.job_titles set reports_to_id = '$up' where id = '$id'")"
  # Pointing at itself trips the table's own check first; either way it is refused.
  [ "$label" = itself ] && [[ "$got" == ERROR:* ]] && got="$TLOOP"
  check "a job title cannot report to $label" "$got" "$TLOOP"
done

# --- reporting lines -----------------------------------------------------------------------
# manager USER BOSS: set as the database owner, the way the member-editing function writes.
manager() {
  local boss="null"
  [ -n "${2:-}" ] && boss="'$2'"
  q "update public.memberships set manager_user_id = $boss where org_id = '$A' and user_id = '$1'"
}
manager "$ANA" "$LEO" >/dev/null
manager "$LEO" "$ADMIN" >/dev/null
manager "$ADMIN" "$OWNER" >/dev/null
check "a chain of three managers is accepted" \
  "$(q "select count(*) from public.memberships where org_id = '$A' and manager_user_id is not null")" "3"
check "nobody reports to themself" "$(manager "$ANA" "$ANA")" \
  "ERROR: Una persona no puede reportarse a sí misma."
for case in "their own report|$LEO|$ANA" "a report of a report|$ADMIN|$ANA" "the far end of the chain|$OWNER|$ANA"; do
  IFS='|' read -r label who boss <<<"$case"
  check "nobody reports to $label" "$(manager "$who" "$boss")" \
    "ERROR: No puede reportar a alguien que ya depende de esta persona."
done
check "two people made each other's manager in one statement are refused" \
  "$(q "update public.memberships set manager_user_id = case user_id when '$TEO' then '$OWNER'::uuid else '$TEO'::uuid end
        where org_id = '$A' and user_id in ('$TEO', '$OWNER')")" \
  "ERROR: No puede reportar a alguien que ya depende de esta persona."
check "the refused changes left the chain as it was" \
  "$(q "select string_agg(p.full_name || '>' || coalesce(b.full_name, '-'), ',' order by p.full_name)
        from public.memberships m join public.profiles p on p.id = m.user_id
        left join public.profiles b on b.id = m.manager_user_id where m.org_id = '$A'")" \
  "Adán Admin>Olga Owner,Ana Worker>Leo Lead,Leo Lead>Adán Admin,Olga Owner>-,Teo Worker>-"
manager "$ANA" "" >/dev/null
check "clearing a manager breaks no rule" \
  "$(q "select manager_user_id is null from public.memberships where org_id = '$A' and user_id = '$ANA'")" "t"

# --- references to another company -----------------------------------------------------------
B_UNIT="$(as_user "$BEA" "insert into public.org_units (org_id, name) values ('$B', 'Ajena') returning id" | head -1)"
B_TITLE="$(as_user "$BEA" "insert into public.job_titles (org_id, name) values ('$B', 'Ajeno') returning id" | head -1)"
while IFS='|' read -r label statement expected; do
  check "refused across companies: $label" "$(eval "$statement")" "$expected"
done <<ROWS
a parent unit|as_user "$ADMIN" "update public.org_units set parent_id = '$B_UNIT' where id = '$TEAM'"|ERROR: La unidad superior no pertenece a esta empresa.
a unit lead|as_user "$ADMIN" "update public.org_units set lead_user_id = '$BEA' where id = '$TEAM'"|ERROR: El responsable debe ser una persona activa de la empresa.
a unit member|as_user "$ADMIN" "insert into public.org_unit_members (unit_id, user_id, org_id) values ('$TEAM', '$BEA', '$A')"|ERROR: Sólo se pueden añadir personas activas de la empresa.
a superior job title|as_user "$ADMIN" "insert into public.job_titles (org_id, name, reports_to_id) values ('$A', 'Asistente', '$B_TITLE')"|ERROR: El cargo superior no pertenece a esta empresa.
a member's job title|q "update public.memberships set job_title_id = '$B_TITLE' where org_id = '$A' and user_id = '$ANA'"|ERROR: El cargo no pertenece a esta empresa.
a member's primary unit|q "update public.memberships set primary_unit_id = '$B_UNIT' where org_id = '$A' and user_id = '$ANA'"|ERROR: La unidad no pertenece a esta empresa.
a member's manager|q "update public.memberships set manager_user_id = '$BEA' where org_id = '$A' and user_id = '$ANA'"|ERROR: La persona a quien reporta no pertenece a esta empresa.
a unit written into another company|as_user "$ADMIN" "insert into public.org_units (org_id, name) values ('$B', 'Intrusa')"|ERROR: new row violates row-level security policy for table "org_units"
ROWS
check "references inside the company are fine" \
  "$(q "update public.memberships set job_title_id = '$DRV', primary_unit_id = '$TEAM' where org_id = '$A' and user_id = '$ANA' returning 'ok'")" "ok"

# --- who may change what ----------------------------------------------------------------------
RLS="row-level security"
while IFS='|' read -r label statement; do
  check "a worker without structure.manage cannot $label" \
    "$(as_user "$TEO" "$statement" | grep -o "$RLS" || echo allowed)" "$RLS"
done <<ROWS
create a unit|insert into public.org_units (org_id, name) values ('$A', 'Compras')
add a job title|insert into public.job_titles (org_id, name) values ('$A', 'Comprador')
add members to a unit|insert into public.org_unit_members (unit_id, user_id, org_id) values ('$DEP', '$TEO', '$A')
ROWS
check "a worker's edit, archive or delete of a unit or job title touches nothing" \
  "$(as_user "$TEO" "with e as (update public.org_units set name = 'Hackeado', is_archived = true
                                where id = '$DEP' returning 1),
                          d as (delete from public.org_units where id = '$OTHER' returning 1),
                          t as (delete from public.job_titles where id = '$CEO' returning 1)
                     select (select count(*) from e) + (select count(*) from d) + (select count(*) from t)")" "0"

as_user "$ADMIN" "update public.org_units set lead_user_id = '$LEO' where id = '$TEAM'" >/dev/null
check "the lead adds a member to their unit" \
  "$(as_user "$LEO" "insert into public.org_unit_members (unit_id, user_id, org_id) values ('$TEAM', '$TEO', '$A') returning 'ok'")" "ok"
check "the lead removes a member of their unit" \
  "$(as_user "$LEO" "with d as (delete from public.org_unit_members where unit_id = '$TEAM' and user_id = '$TEO' returning 1) select count(*) from d")" "1"
check "the lead cannot add members to another unit" \
  "$(as_user "$LEO" "insert into public.org_unit_members (unit_id, user_id, org_id) values ('$DEP', '$TEO', '$A')" | grep -o "$RLS")" "$RLS"
as_user "$ADMIN" "insert into public.org_unit_members (unit_id, user_id, org_id) values ('$DEP', '$ANA', '$A')" >/dev/null
check "the lead cannot remove members of another unit" \
  "$(as_user "$LEO" "with d as (delete from public.org_unit_members where unit_id = '$DEP' and user_id = '$ANA' returning 1) select count(*) from d")" "0"
check "the lead cannot edit their unit itself" \
  "$(as_user "$LEO" "with e as (update public.org_units set name = 'Flota Norte' where id = '$TEAM' returning 1) select count(*) from e")" "0"
as_user "$ADMIN" "update public.org_units set is_archived = true where id = '$TEAM'" >/dev/null
check "an archived unit's lead no longer changes its members" \
  "$(as_user "$LEO" "insert into public.org_unit_members (unit_id, user_id, org_id) values ('$TEAM', '$TEO', '$A')" | grep -o "$RLS")" "$RLS"
check "an administrator restores it" \
  "$(as_user "$ADMIN" "update public.org_units set is_archived = false where id = '$TEAM' returning is_archived")" "f"

HOLDERS="$(q "with e as (update public.memberships set job_title_id = '$COO' where org_id = '$A' and user_id in ('$LEO', '$TEO', '$ADMIN') returning 1) select count(*) from e")"
as_user "$ADMIN" "delete from public.job_titles where id = '$COO'" >/dev/null
check "deleting a job title leaves its three holders without one and its subordinate titles on top" \
  "$HOLDERS|$(q "select count(*) from public.memberships where org_id = '$A' and job_title_id is null and user_id in ('$LEO', '$TEO', '$ADMIN')")|$(q "select coalesce(reports_to_id::text, 'top') from public.job_titles where id = '$DRV'")" \
  "3|3|top"

finish
