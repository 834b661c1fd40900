#!/usr/bin/env bash
# Message search: the full-text column follows the body, matches Spanish word forms with and
# without accents, and returns only messages the caller may read.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ANA="$(new_user ana@a.example 'Ana Worker')"
LEO="$(new_user leo@a.example 'Leo Lead')"
BEA="$(new_user bea@b.example 'Bea Other')"
A="$(new_org "$ANA" empresa-a 'Empresa A')"
B="$(new_org "$BEA" empresa-b 'Empresa B')"
join_org "$A" "$LEO" worker

conv() { as_user "$1" "select public.create_conversation($2)" | head -1; }
PUB="$(conv "$ANA" "p_org => '$A', p_kind => 'public', p_name => 'general', p_members => '{}', p_topic => null")"
PRIV="$(conv "$ANA" "p_org => '$A', p_kind => 'private', p_name => 'direccion', p_members => '{}', p_topic => null")"
OTHER="$(conv "$BEA" "p_org => '$B', p_kind => 'public', p_name => 'general', p_members => '{}', p_topic => null")"

M1="$(as_user "$ANA" "insert into public.messages (org_id, conversation_id, sender_id, body)
  values ('$A', '$PUB', '$ANA', 'Las canciones de la reunión anual') returning id" | head -1)"
as_user "$ANA" "insert into public.messages (org_id, conversation_id, sender_id, body)
  values ('$A', '$PRIV', '$ANA', 'Canción secreta del comité')" >/dev/null
as_user "$BEA" "insert into public.messages (org_id, conversation_id, sender_id, body)
  values ('$B', '$OTHER', '$BEA', 'Una canción de otra empresa')" >/dev/null

search() { # search USER QUERY -> matching bodies, newest first
  as_user "$1" "select coalesce(string_agg(body, '|' order by created_at desc), '')
    from public.messages where deleted_at is null
      and search @@ websearch_to_tsquery('spanish'::regconfig, \$q\$$2\$q\$)"
}

check "word forms and accents meet (plural, no accent)" "$(search "$ANA" 'cancion')" \
  "Canción secreta del comité|Las canciones de la reunión anual"
check "websearch syntax: phrase and exclusion" "$(search "$ANA" '"reunión anual" -secreta')" \
  "Las canciones de la reunión anual"
check "a colleague outside the private channel finds only what they may read" "$(search "$LEO" 'canción')" \
  "Las canciones de la reunión anual"
check "another company's messages never match" "$(search "$BEA" 'reunion')" ""

as_user "$ANA" "update public.messages set body = 'Agenda del trimestre' where id = '$M1'" >/dev/null
check "an edit is searched as it now stands" "$(search "$ANA" 'trimestre')" "Agenda del trimestre"
check "the old words no longer match" "$(search "$LEO" 'canciones')" ""

finish
