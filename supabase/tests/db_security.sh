#!/usr/bin/env bash
# Rules that keep one company's people out of another's: invitations only for a confirmed
# address, references that stay inside their company, uploads held to their reservation,
# no TRUNCATE/REFERENCES/TRIGGER for the API roles, and the picture buckets' write rules.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

OWNER_A="$(new_user owner@a.example 'Olga Owner')"
OWNER_B="$(new_user owner@b.example 'Bruno Owner')"
WORKER_A="$(new_user worker@a.example 'Walter Worker')"
EVE="$(new_user eve@a.example 'Eva Cambio')"
A="$(new_org "$OWNER_A" empresa-a 'Empresa A')"
B="$(new_org "$OWNER_B" empresa-b 'Empresa B')"
join_org "$A" "$WORKER_A" worker
join_org "$A" "$EVE" worker
q "update auth.users set email_confirmed_at = now() where id in ('$OWNER_A', '$OWNER_B', '$WORKER_A', '$EVE')" >/dev/null
TITLE_A="$(q "insert into public.job_titles (org_id, name) values ('$A', 'Chofer') returning id" | head -1)"
TITLE_B="$(q "insert into public.job_titles (org_id, name) values ('$B', 'Cajera') returning id" | head -1)"
UNIT_A="$(q "insert into public.org_units (org_id, name) values ('$A', 'Flota') returning id" | head -1)"
UNIT_B="$(q "insert into public.org_units (org_id, name) values ('$B', 'Caja') returning id" | head -1)"
role() { q "select id from public.roles where org_id = '$1' and key = '$2'" | head -1; }
WORKER_ROLE_A="$(role "$A" worker)"
WORKER_ROLE_B="$(role "$B" worker)"

# --- Invitations: the address must be the account's confirmed one ------------------------
INV="$(as_user "$OWNER_B" "select id from public.create_invitation('$B', 'nueva@b.example', '$WORKER_ROLE_B')" | head -1)"
# Eve's account carries the invited address but has not confirmed it (a change not yet
# verified never gets this far; an unconfirmed account is the same case for the database).
q "update auth.users set email = 'nueva@b.example', email_confirmed_at = null where id = '$EVE'" >/dev/null
check "an unconfirmed address lists no invitations" \
  "$(as_user "$EVE" "select count(*) from public.my_pending_invitations()")" "0"
check "an unconfirmed address cannot accept" \
  "$(as_user "$EVE" "select public.accept_invitation('$INV')")" \
  "ERROR: Esta invitación es para otra dirección de correo."
check "so no membership in B" "$(q "select count(*) from public.memberships where org_id = '$B' and user_id = '$EVE'")" "0"
q "update auth.users set email_confirmed_at = now() where id = '$EVE'" >/dev/null
check "once confirmed the invitation is listed" \
  "$(as_user "$EVE" "select count(*) from public.my_pending_invitations()")" "1"
check "and accepted" "$(as_user "$EVE" "select public.accept_invitation('$INV')")" "$B"

# --- References stay inside their company --------------------------------------------------
while IFS='|' read -r label args expected; do
  check "create_invitation refuses $label" \
    "$(as_user "$OWNER_A" "select id from public.create_invitation('$A', 'x@a.example', $args)")" "$expected"
done <<EOF
another company's role|'$WORKER_ROLE_B'|ERROR: El rol no pertenece a esta empresa.
another company's job title|'$WORKER_ROLE_A', '$TITLE_B'|ERROR: El cargo no pertenece a esta empresa.
another company's unit|'$WORKER_ROLE_A', null, '$UNIT_B'|ERROR: La unidad no pertenece a esta empresa.
EOF
check "create_invitation takes its own company's title and unit" \
  "$(as_user "$OWNER_A" "select count(*) from public.create_invitation('$A', 'y@a.example', '$WORKER_ROLE_A', '$TITLE_A', '$UNIT_A')")" "1"

# Whatever writes the row (here the service itself), memberships and role grants stay inside.
while IFS='|' read -r label statement expected; do
  check "$label" "$(q "$statement")" "$expected"
done <<EOF
a membership cannot take another company's job title|update public.memberships set job_title_id = '$TITLE_B' where org_id = '$A' and user_id = '$WORKER_A'|ERROR: El cargo no pertenece a esta empresa.
a membership cannot take another company's unit|update public.memberships set primary_unit_id = '$UNIT_B' where org_id = '$A' and user_id = '$WORKER_A'|ERROR: La unidad no pertenece a esta empresa.
a membership cannot take another company's role|update public.memberships set role_id = '$WORKER_ROLE_B' where org_id = '$A' and user_id = '$WORKER_A'|ERROR: El rol no pertenece a esta empresa.
a manager must work in the company|update public.memberships set manager_user_id = '$OWNER_B' where org_id = '$A' and user_id = '$WORKER_A'|ERROR: La persona a quien reporta no pertenece a esta empresa.
a role grant cannot name another company's role|insert into public.role_permissions (role_id, org_id, permission_key) values ('$WORKER_ROLE_B', '$A', 'audit.view')|ERROR: El rol no pertenece a esta empresa.
an invitation row cannot name another company's unit|update public.invitations set unit_id = '$UNIT_B' where org_id = '$A'|ERROR: La unidad no pertenece a esta empresa.
own company references still work|update public.memberships set job_title_id = '$TITLE_A', primary_unit_id = '$UNIT_A', manager_user_id = '$OWNER_A' where org_id = '$A' and user_id = '$WORKER_A'|
EOF

# --- Uploads: no more bytes than reserved, expired reservations go -------------------------
reserve() { # reserve UID NAME SIZE: prints "<file id> <path>"
  as_user "$1" "select r ->> 'file_id', r ->> 'path'
                from public.reserve_file_upload('$A', '$2', $3) as r" | head -1 | tr '|' ' '
}
read -r FILE_ID PATH_A <<<"$(reserve "$WORKER_A" informe.pdf 100)"
store() { # store UID PATH SIZE: the row the storage service writes, as the caller
  as_user "$1" "insert into storage.objects (bucket_id, name, owner_id, metadata, version)
                values ('org-files', '$2', '$1', jsonb_build_object('size', $3), 'v1')"
}
check "more bytes than reserved are refused" "$(store "$WORKER_A" "$PATH_A" 101)" \
  'ERROR: new row violates row-level security policy for table "objects"'
check "another user cannot store on the reservation" "$(store "$OWNER_A" "$PATH_A" 100)" \
  'ERROR: new row violates row-level security policy for table "objects"'
check "the reserved size is accepted" "$(store "$WORKER_A" "$PATH_A" 100)" ""
check "a smaller object is confirmed at its own size" \
  "$(as_user "$WORKER_A" "update storage.objects set metadata = jsonb_build_object('size', 60) where name = '$PATH_A';
                          select public.confirm_file_upload('$FILE_ID');
                          select size_bytes || ' ' || status from public.files where id = '$FILE_ID'" | tail -1)" "60 ready"

read -r _ PATH_OLD <<<"$(reserve "$WORKER_A" viejo.txt 10)"
q "update public.files set created_at = now() - interval '16 minutes' where storage_path = '$PATH_OLD'" >/dev/null
check "an expired reservation takes no bytes" "$(store "$WORKER_A" "$PATH_OLD" 10)" \
  'ERROR: new row violates row-level security policy for table "objects"'
check "reservations live 15 minutes" "$(q "select public.file_reservation_ttl()")" "00:15:00"
# An object stored in time whose reservation was then abandoned, and one with no file row.
read -r _ PATH_ABANDONED <<<"$(reserve "$WORKER_A" abandonado.bin 10)"
store "$WORKER_A" "$PATH_ABANDONED" 10 >/dev/null
q "update public.files set created_at = now() - interval '1 hour' where storage_path = '$PATH_ABANDONED'" >/dev/null
q "insert into storage.objects (bucket_id, name, metadata, version, created_at)
   values ('org-files', '$A/huerfano.bin', '{\"size\": 5}', 'v9', now() - interval '1 hour')" >/dev/null
check "the sweep returns the abandoned and orphaned objects" \
  "$(q "select string_agg(name || ':' || version, ',' order by name) from public.sweep_abandoned_uploads()")" \
  "$(sort <<<"$PATH_ABANDONED:v1
$A/huerfano.bin:v9" | paste -sd,)"
check "and removes their rows, keeping confirmed files" \
  "$(q "select (select count(*) from public.files where status = 'pending' and created_at < now() - interval '15 minutes')
           || ' ' || (select count(*) from storage.objects where name in ('$PATH_ABANDONED', '$A/huerfano.bin'))
           || ' ' || (select count(*) from public.files where id = '$FILE_ID')")" "0 0 1"
check "the sweep is the service's alone" \
  "$(as_user "$WORKER_A" "select count(*) from public.sweep_abandoned_uploads()")" \
  "ERROR: permission denied for function sweep_abandoned_uploads"

# --- No TRUNCATE, REFERENCES or TRIGGER for the API roles, on any table --------------------
check "API roles hold no TRUNCATE/REFERENCES/TRIGGER" \
  "$(q "select coalesce(string_agg(format('%s %s.%s', r, n.nspname, c.relname), ', '), 'none')
        from pg_class c join pg_namespace n on n.oid = c.relnamespace
        cross join unnest(array['anon', 'authenticated']) r
        cross join unnest(array['TRUNCATE', 'REFERENCES', 'TRIGGER']) p
        where c.relkind in ('r', 'p') and n.nspname in ('public', 'storage', 'auth', 'realtime')
          and has_table_privilege(r, c.oid, p)")" "none"
check "a worker cannot truncate the object rows" \
  "$(as_user "$WORKER_A" "truncate storage.objects")" "ERROR: permission denied for table objects"

# --- Picture buckets ------------------------------------------------------------------------
check "both buckets are public, 5 MB, images" \
  "$(q "select string_agg(id || ' ' || public || ' ' || file_size_limit || ' ' || allowed_mime_types::text, '; ' order by id)
        from storage.buckets where id in ('avatars', 'org-logos')")" \
  "avatars true 5242880 {image/*}; org-logos true 5242880 {image/png,image/jpeg,image/webp,image/svg+xml}"
put() { # put UID BUCKET NAME
  as_user "$1" "insert into storage.objects (bucket_id, name, owner_id, metadata, version)
                values ('$2', '$3', '$1', '{\"size\": 10}', 'v1')"
}
DENIED='ERROR: new row violates row-level security policy for table "objects"'
while IFS='|' read -r label who bucket name expected; do
  check "$label" "$(put "${!who}" "$bucket" "$name")" "$expected"
done <<EOF
a user writes an avatar in their own folder|WORKER_A|avatars|$WORKER_A/foto.png|
not in someone else's|WORKER_A|avatars|$OWNER_A/foto.png|$DENIED
nor at the bucket's top|WORKER_A|avatars|foto.png|$DENIED
an org.manage holder writes the company logo|OWNER_A|org-logos|$A/logo-1.png|
a worker cannot|WORKER_A|org-logos|$A/logo-2.png|$DENIED
nor another company's owner|OWNER_B|org-logos|$A/logo-3.png|$DENIED
EOF
check "a colleague reads the avatar" \
  "$(as_user "$OWNER_A" "select count(*) from storage.objects where bucket_id = 'avatars'")" "1"
check "another user cannot remove it" \
  "$(as_user "$OWNER_A" "delete from storage.objects where bucket_id = 'avatars' returning name")" ""
check "its owner can" \
  "$(as_user "$WORKER_A" "delete from storage.objects where bucket_id = 'avatars' returning name")" "$WORKER_A/foto.png"

finish
