#!/usr/bin/env bash
# Support requests: the description opens the thread, staff replies are marked and notify the
# company, new tickets notify the staff, members only close or reopen, a closed ticket takes no
# replies, and every message or status change moves updated_at.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

first_error() {
  local out; out="$(cat)"
  if grep -q '^ERROR: ' <<<"$out"; then grep -m1 '^ERROR: ' <<<"$out"; else printf '%s\n' "$out"; fi
}
run() { as_user "$1" "$2" | first_error; }

OWNER="$(new_user owner@a.example 'Olga Owner')"
WORKER="$(new_user worker@a.example 'Walter Worker')"
OTHER="$(new_user other@a.example 'Otto Otro')"
OWNER_B="$(new_user owner@b.example 'Bruno Owner')"
STAFF="$(new_user staff@korvi.example 'Sara Staff')"
STAFF2="$(new_user staff2@korvi.example 'Simón Staff')"
A="$(new_org "$OWNER" empresa-a 'Empresa A')"
B="$(new_org "$OWNER_B" empresa-b 'Empresa B')"
join_org "$A" "$WORKER" worker
join_org "$A" "$OTHER" worker
q "insert into public.platform_admins (user_id) values ('$STAFF'), ('$STAFF2')" >/dev/null
updated() { q "select updated_at from public.support_tickets where id = '$1'"; }

RANGE="ERROR: Algún valor está fuera del rango permitido."
while IFS='|' read -r label args expected; do
  check "create_support_ticket: $label" "$(run "$WORKER" "select public.create_support_ticket($args)")" "$expected"
done <<EOF
a subject of two letters and spaces|'$A', '  ab  ', 'Texto'|ERROR: Escribe un asunto (mínimo 3 caracteres).
an empty description|'$A', 'Asunto', '   '|ERROR: Describe tu solicitud.
an unknown priority|'$A', 'Asunto', 'Texto', 'alta'|$RANGE
a subject over 200|'$A', repeat('x', 201), 'Texto'|$RANGE
a body over 8000|'$A', 'Asunto', repeat('x', 8001)|$RANGE
another company|'$B', 'Asunto', 'Texto'|ERROR: No perteneces a esta empresa.
EOF

T="$(run "$WORKER" "select public.create_support_ticket('$A', '  No puedo subir archivos ', '  Sale un error.
Siempre.  ', 'high')")"
check "the ticket starts open with its trimmed subject and priority" \
  "$(q "select status, subject, priority, created_by = '$WORKER' from public.support_tickets where id = '$T'")" \
  "open|No puedo subir archivos|high|t"
check "the description is the first message, not staff" \
  "$(run "$WORKER" "select count(*), bool_and(not is_staff), bool_and(author_id = '$WORKER'), min(body) from public.support_messages where ticket_id = '$T'")" \
  "1|t|t|Sale un error.
Siempre."
check "every platform admin is notified, with a link the console routes" \
  "$(q "select string_agg(user_id::text, ',' order by user_id), min(kind), min(title), min(body), bool_and(link = jsonb_build_object('admin', 'support', 'ticket_id', '$T'))
        from public.notifications where kind = 'support_ticket'")" \
  "$(q "select string_agg(user_id::text, ',' order by user_id) from public.platform_admins")|support_ticket|Nueva solicitud de soporte|Empresa A: No puedo subir archivos|t"
check "company members see the ticket, other companies do not" \
  "$(run "$OTHER" "select count(*) from public.support_tickets where id = '$T'") $(run "$OWNER_B" "select count(*) from public.support_tickets where id = '$T'")" "1 0"
check "staff see every company's tickets and threads" \
  "$(run "$STAFF" "select (select count(*) from public.support_tickets where id = '$T'), (select count(*) from public.support_messages where ticket_id = '$T')")" "1|1"

# A colleague joins the thread; then staff reply.
before="$(updated "$T")"
run "$OTHER" "select public.reply_support_ticket('$T', 'A mí también me pasa')" >/dev/null
check "a member's reply moves updated_at" "$(q "select updated_at > '$before' from public.support_tickets where id = '$T'")" "t"
before="$(updated "$T")"
check "a staff reply is accepted on another company's ticket" \
  "$(run "$STAFF" "select public.reply_support_ticket('$T', '  Lo revisamos.  ') is not null")" "t"
check "and is marked as staff, trimmed" \
  "$(q "select is_staff, body, author_id = '$STAFF' from public.support_messages where ticket_id = '$T' order by created_at desc limit 1")" \
  "t|Lo revisamos.|t"
check "and moves updated_at" "$(q "select updated_at > '$before' from public.support_tickets where id = '$T'")" "t"
check "the opener and the colleague who wrote are notified, with the ticket link" \
  "$(q "select string_agg(p.full_name, ', ' order by p.full_name), min(n.title), min(n.body), bool_and(n.link = jsonb_build_object('support_ticket', '$T')), bool_and(n.org_id = '$A')
        from public.notifications n join public.profiles p on p.id = n.user_id where n.kind = 'support_reply'")" \
  "Otto Otro, Walter Worker|Soporte KORVI respondió tu solicitud|No puedo subir archivos|t|t"
check "a member who is also staff still writes as staff" \
  "$(q "insert into public.platform_admins (user_id) values ('$OWNER')" >/dev/null
     run "$OWNER" "select public.reply_support_ticket('$T', 'Como dueño y staff')" >/dev/null
     q "select is_staff from public.support_messages where body = 'Como dueño y staff'"
     q "delete from public.platform_admins where user_id = '$OWNER'" >/dev/null)" "t"

# Status: staff set any, members only close and reopen.
while IFS='|' read -r who status expected after; do
  before="$(updated "$T")"
  check "set_support_status by $who to $status" "$(run "${!who}" "select public.set_support_status('$T', '$status')")" "$expected"
  check "  leaves $after" "$(q "select status from public.support_tickets where id = '$T'")" "$after"
  if [ -z "$expected" ]; then
    check "  and moves updated_at" "$(q "select updated_at > '$before' from public.support_tickets where id = '$T'")" "t"
  fi
done <<EOF
STAFF|in_progress||in_progress
WORKER|resolved|ERROR: Sólo puedes cerrar o reabrir la solicitud.|in_progress
WORKER|open|ERROR: Sólo puedes cerrar o reabrir la solicitud.|in_progress
STAFF|resolved||resolved
STAFF|pendiente|ERROR: Estado no válido.|resolved
OWNER_B|closed|ERROR: La solicitud no existe.|resolved
WORKER|closed||closed
EOF
check "a resolved ticket took replies; a closed one takes none from either side" \
  "$(run "$WORKER" "select public.reply_support_ticket('$T', 'Hola')") / $(run "$STAFF" "select public.reply_support_ticket('$T', 'Hola')")" \
  "ERROR: La solicitud está cerrada. / ERROR: La solicitud está cerrada."
check "a member reopens a closed ticket" "$(run "$OTHER" "select public.set_support_status('$T', 'open')" >/dev/null; q "select status from public.support_tickets where id = '$T'")" "open"
check "replies: empty and over 8000 refused" \
  "$(run "$WORKER" "select public.reply_support_ticket('$T', '  ')") / $(run "$WORKER" "select public.reply_support_ticket('$T', repeat('x', 8001))")" \
  "ERROR: Escribe una respuesta. / $RANGE"
check "the audit log has the opening and every status change" \
  "$(q "select string_agg(action || ':' || coalesce(metadata ->> 'status', metadata ->> 'subject'), ' ' order by id) from public.audit_logs where target_id = '$T'")" \
  "support.opened:No puedo subir archivos support.status:in_progress support.status:resolved support.status:closed support.status:open"
check "nobody writes the tables directly" \
  "$(run "$WORKER" "insert into public.support_messages (ticket_id, org_id, is_staff, body) values ('$T', '$A', true, 'Falso staff')") / $(run "$WORKER" "update public.support_tickets set status = 'resolved' where id = '$T'")" \
  "ERROR: permission denied for table support_messages / ERROR: permission denied for table support_tickets"
check "the open count of the summary follows the status" \
  "$(run "$WORKER" "select public.org_summary('$A') ->> 'open_support'")" "1"

finish
