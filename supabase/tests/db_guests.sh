#!/usr/bin/env bash
# Guest links and the waiting room: the administrators' functions, the guest's side as a
# caller without an account (anon, from an address), and what neither may reach.
set -euo pipefail

SCRATCH_NAME=db_guests
. "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"

korvi_apply_platform "$URL" "$ROOT"
korvi_apply_migrations "$URL" "$ROOT/supabase/migrations" >/dev/null

user() { q "insert into auth.users (email, raw_user_meta_data) values ('$1', '{\"full_name\":\"$2\"}') returning id" | head -1; }
OWNER1="$(user owner1@guests.test 'Olga Owner')"; HOST="$(user host@guests.test 'Hilda Host')"
MEMBER="$(user member@guests.test 'Mateo Miembro')"; OWNER2="$(user owner2@guests.test 'Oscar Otro')"
company() { # company OWNER SLUG
  korvi_psql "$URL" -At <<SQL | tail -1
begin;
select set_config('request.jwt.claims', '{"sub":"$1","role":"authenticated"}', true) \\g /dev/null
select public.create_organization('$2 SpA', '$2', '$2');
commit;
SQL
}
ORG1="$(company "$OWNER1" andes-guests)"
ORG2="$(company "$OWNER2" brisa-guests)"
q "insert into public.memberships (org_id, user_id, role_id)
   select '$ORG1', u, (select id from public.roles where org_id = '$ORG1' and key = 'worker')
   from (values ('$HOST'::uuid), ('$MEMBER')) v (u)" >/dev/null
M="$(as_user "$HOST" "select public.create_meeting('$ORG1', 'Revisión con clientes')")"
# Callers without an account, each from its own address.
ANA=anon@203.0.113.1; BETO=anon@203.0.113.2; CARLA=anon@203.0.113.3; SPAMMER=anon@198.51.100.9
named OWNER1 HOST MEMBER OWNER2 ORG1 ORG2 M

# entry TOKEN NAME [EMAIL] as WHO: "guest_id secret status"
entry() {
  as_user "$1" "select concat_ws(' ', r->>'guest_id', r->>'secret', r->>'status')
                from public.guest_request_entry('$2', '$3', ${4:-null}) r"
}

# --- links: who may make them, expiry, renewal ----------------------------------------------
table_check "creating links" <<EOF
MEMBER|select public.create_guest_link('$M')|ERROR: Sólo quien administra la reunión puede invitar a personas externas.
OWNER2|select public.create_guest_link('$M')|ERROR: La reunión no existe o no tienes acceso.
HOST|select public.create_guest_link('$M', true, false, now() - interval '1 minute')|ERROR: La fecha de caducidad ya pasó.
ANA|select public.create_guest_link('$M')|ERROR: permission denied for function create_guest_link
EOF
T1="$(as_user "$HOST" "select token from public.create_guest_link('$M', true, false, null)")"
check "a token of 192 random bits, URL-safe" "$(grep -cE '^[A-Za-z0-9_-]{32}$' <<<"$T1")" "1"
L1="$(q "select id from public.meeting_guest_links where token = '$T1'")"
named L1
check "no expiry given: 12 hours after the meeting's end (an instant meeting: from now)" \
  "$(q "select expires_at between now() + interval '11 hours 59 minutes' and now() + interval '12 hours 1 minute' from public.meeting_guest_links where id = '$L1'")" "t"
G_OLD="$(entry "$ANA" "$T1" 'Ana Antigua')"
T2="$(as_user "$HOST" "select token from public.create_guest_link('$M', true, false, now() + interval '24 hours')")"
L2="$(q "select id from public.meeting_guest_links where token = '$T2'")"
named L2
table_check "renewing revokes the previous link; only administrators read links and guests" <<EOF
HOST|select count(*) filter (where revoked_at is null), count(*) from public.meeting_guest_links where meeting_id = '$M'|1|2
HOST|select public.guest_status('${G_OLD%% *}', '$(cut -d' ' -f2 <<<"$G_OLD")')|{"status": "expired"}
HOST|select display_name, status from public.meeting_guests where meeting_id = '$M'|Ana Antigua|expired
MEMBER|select count(*) from public.meeting_guest_links|0
MEMBER|select count(*) from public.meeting_guests|0
OWNER2|select count(*) from public.meeting_guests|0
HOST|select count(*) from public.meeting_guest_secrets|ERROR: permission denied for table meeting_guest_secrets
HOST|select public.update_guest_link('$L2', p_locked => true, p_require_email => true)|ERROR: Cambia un ajuste a la vez.
HOST|select public.update_guest_link('$L2')|ERROR: Cambia un ajuste a la vez.
MEMBER|select public.update_guest_link('$L2', p_locked => true)|ERROR: El enlace no existe o no tienes acceso.
HOST|select public.update_guest_link('$L1', p_locked => true)|ERROR: Este enlace ya no está activo.
MEMBER|select public.revoke_guest_link('$L2')|ERROR: El enlace no existe o no tienes acceso.
EOF

# --- the guest's side -------------------------------------------------------------------------
GUESSED="$(openssl rand -base64 24 | tr '+/' '-_')"
named T1 T2 GUESSED
table_check "what a link tells a caller without an account" <<EOF
ANA|select public.guest_link_info('$T2')|{"title": "Revisión con clientes", "require_email": false, "require_approval": true}
ANA|select public.guest_link_info('$T1')|ERROR: Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.
ANA|select public.guest_link_info('$GUESSED')|ERROR: Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.
ANA|select public.guest_link_info(''' or true --')|ERROR: Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.
ANA|select public.guest_request_entry('$GUESSED', 'Ana')|ERROR: Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.
ANA|select public.guest_request_entry('$T2', '   ')|ERROR: Escribe tu nombre (máximo 80 caracteres).
ANA|select public.guest_request_entry('$T2', repeat('a', 81))|ERROR: Escribe tu nombre (máximo 80 caracteres).
ANA|select public.guest_request_entry('$T2', concat('Ana', chr(1)))|ERROR: Escribe tu nombre (máximo 80 caracteres).
ANA|select public.guest_request_entry('$T2', 'Ana', 'ana@')|ERROR: Escribe un correo electrónico válido.
ANA|select public.guest_request_entry('$T2', 'Ana', concat(repeat('a', 250), '@x.cl'))|ERROR: Escribe un correo electrónico válido.
EOF
A="$(entry "$ANA" "$T2" '  Ana    Pérez ')"; GA="${A%% *}"; SA="$(cut -d' ' -f2 <<<"$A")"
B="$(entry "$BETO" "$T2" 'Beto Bravo')"; GB="${B%% *}"; SB="$(cut -d' ' -f2 <<<"$B")"
named GA GB SA SB
check "asking waits in the waiting room" "$(cut -d' ' -f3 <<<"$A") $(cut -d' ' -f3 <<<"$B")" "waiting waiting"
check "only the secret's hash is kept" \
  "$(q "select count(*) from public.meeting_guest_secrets where secret_hash = '$SA' or secret_hash = public.hash_invite_token('$SA')")" "1"
table_check "a guest reads only its own status, with its own secret" <<EOF
ANA|select public.guest_status('$GA', '$SA')|{"status": "waiting"}
ANA|select public.guest_status('$GB', '$SA')|ERROR: Esta solicitud no es válida. Vuelve a abrir el enlace de la invitación.
ANA|select public.guest_status('$GB', null)|ERROR: Esta solicitud no es válida. Vuelve a abrir el enlace de la invitación.
ANA|select public.guest_token_request('$GB', '$SA')|ERROR: Esta solicitud no es válida. Vuelve a abrir el enlace de la invitación.
ANA|select public.guest_token_request('$GA', '$SA')|ERROR: Todavía no te admiten en la reunión.
ANA|select count(*) from public.meeting_guests|ERROR: permission denied for table meeting_guests
ANA|select count(*) from public.meeting_guest_links|ERROR: permission denied for table meeting_guest_links
ANA|select count(*) from public.meeting_guest_secrets|ERROR: permission denied for table meeting_guest_secrets
ANA|select count(*) from public.meetings|ERROR: permission denied for table meetings
ANA|select count(*) from public.memberships|ERROR: permission denied for table memberships
ANA|select count(*) from public.profiles|0
ANA|select count(*) from public.organizations|ERROR: permission denied for table organizations
ANA|select public.decide_guest('$GA', 'admit')|ERROR: permission denied for function decide_guest
ANA|select public.meeting_token_request('$M', 'join')|ERROR: Inicia sesión para continuar.
EOF

# --- decisions ----------------------------------------------------------------------------------
table_check "deciding" <<EOF
MEMBER|select public.decide_guest('$GA', 'admit')|ERROR: El invitado no existe o no tienes acceso.
OWNER2|select public.decide_guest('$GA', 'admit')|ERROR: El invitado no existe o no tienes acceso.
HOST|select public.decide_guest('$GA', 'bailar')|ERROR: Acción no válida.
HOST|select public.decide_guest('$GA', 'admit')|
HOST|select public.decide_guest('$GA', 'admit')|
HOST|select public.decide_guest('$GA', 'reject')|ERROR: Esta persona ya no está en la sala de espera.
HOST|select public.decide_guest('$GB', 'reject')|
HOST|select public.decide_guest('$GB', 'admit')|ERROR: Esta persona ya no está en la sala de espera.
HOST|select status, decided_by = '$HOST' from public.meeting_guests where id = '$GA'|admitted|t
ANA|select public.guest_token_request('$GA', '$SA') - 'identity' - 'room'|{"name": "Ana Pérez", "title": "Revisión con clientes", "ttl_minutes": 240}
ANA|select public.guest_token_request('$GA', '$SA')->>'identity' = concat('guest-', '$GA')|t
ANA|select public.guest_heartbeat('$GA', '$SA')|{"status": "admitted"}
HOST|select joined_at is not null, last_seen_at > now() - interval '5 seconds' from public.meeting_guests where id = '$GA'|t|t
BETO|select public.guest_status('$GB', '$SB')|{"status": "rejected"}
BETO|select public.guest_token_request('$GB', '$SB')|ERROR: Tu solicitud para entrar fue rechazada.
EOF

# --- locking, removing, e-mail, direct entry ----------------------------------------------------
table_check "a locked link refuses newcomers and keeps the admitted guest" <<EOF
HOST|select public.update_guest_link('$L2', p_locked => true)|
CARLA|select public.guest_request_entry('$T2', 'Carla')|ERROR: La reunión no admite nuevos invitados en este momento.
CARLA|select public.guest_link_info('$T2')|ERROR: La reunión no admite nuevos invitados en este momento.
ANA|select public.guest_token_request('$GA', '$SA')->>'name'|Ana Pérez
HOST|select public.update_guest_link('$L2', p_locked => false)|
HOST|select public.update_guest_link('$L2', p_require_email => true)|
CARLA|select public.guest_request_entry('$T2', 'Carla')|ERROR: Escribe tu correo electrónico para entrar.
CARLA|select r->>'status' from public.guest_request_entry('$T2', 'Carla', ' Carla@Example.CL ') r|waiting
HOST|select email from public.meeting_guests where display_name = 'Carla'|carla@example.cl
HOST|select public.decide_guest('$GA', 'remove')|
HOST|select public.decide_guest('$GA', 'remove')|
ANA|select public.guest_heartbeat('$GA', '$SA')|{"status": "removed"}
ANA|select public.guest_token_request('$GA', '$SA')|ERROR: Te quitaron de la llamada. No puedes volver a entrar con esta invitación.
HOST|select public.update_guest_link('$L2', p_require_approval => false)|
HOST|select public.update_guest_link('$L2', p_require_email => false)|
EOF
D="$(entry "$CARLA" "$T2" 'Diego Directo')"; GD="${D%% *}"; SD="$(cut -d' ' -f2 <<<"$D")"
named GD SD
check "without the waiting room a guest is admitted at once" "$(cut -d' ' -f3 <<<"$D")" "admitted"
table_check "leaving" <<EOF
CARLA|select public.guest_leave('$GD', '$SD')|
CARLA|select public.guest_token_request('$GD', '$SD')|ERROR: Saliste de la llamada. Para volver, pide entrar otra vez con el enlace.
EOF

# --- bounds on callers without an account --------------------------------------------------------
table_check "requests per address" <<EOF
SPAMMER|select count(*) from generate_series(1, 10) i, lateral public.guest_request_entry('$T2', concat('Bot ', i)) r|10
SPAMMER|select public.guest_request_entry('$T2', 'Bot 11')|ERROR: Demasiadas solicitudes. Espera unos minutos e inténtalo de nuevo.
EOF
q "insert into public.meeting_guests (meeting_id, link_id, display_name)
   select '$M', '$L2', concat('Masa ', i) from generate_series(1, 100) i" >/dev/null
table_check "requests per link" <<EOF
BETO|select public.guest_request_entry('$T2', 'Beto otra vez')|ERROR: Demasiadas solicitudes. Espera unos minutos e inténtalo de nuevo.
EOF
q "update public.meeting_guests set created_at = now() - interval '11 minutes' where link_id = '$L2'" >/dev/null
q "update public.meeting_guest_secrets set created_at = now() - interval '11 minutes'" >/dev/null

# --- the link closes with the meeting ----------------------------------------------------------------
as_user "$HOST" "select public.update_guest_link('$L2', p_require_approval => true)" >/dev/null
E="$(entry "$BETO" "$T2" 'Eva Espera')"; GE="${E%% *}"; SE="$(cut -d' ' -f2 <<<"$E")"
F="$(entry "$CARLA" "$T2" 'Fede Final')"; GF="${F%% *}"; SF="$(cut -d' ' -f2 <<<"$F")"
named GE SE GF SF
as_user "$HOST" "select public.decide_guest('$GF', 'admit')" >/dev/null
table_check "ending the meeting disables its link" <<EOF
HOST|select public.meeting_token_request('$M', 'end')->>'room' = '$M'|t
HOST|select revoked_at is not null from public.meeting_guest_links where id = '$L2'|t
BETO|select public.guest_status('$GE', '$SE')|{"status": "expired"}
CARLA|select public.guest_token_request('$GF', '$SF')|ERROR: Esta reunión ya finalizó
CARLA|select public.guest_link_info('$T2')|ERROR: Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.
HOST|select public.create_guest_link('$M')|ERROR: La reunión ya no está activa.
EOF

# A link past its expiry refuses newcomers and sends waiting guests away.
M2="$(as_user "$HOST" "select public.create_meeting('$ORG1', 'Otra')")"
T3="$(as_user "$HOST" "select token from public.create_guest_link('$M2', true, false, now() + interval '1 hour')")"
W="$(entry "$ANA" "$T3" 'Walter Wait')"; GW="${W%% *}"; SW="$(cut -d' ' -f2 <<<"$W")"
named T3 GW SW
q "update public.meeting_guest_links set expires_at = now() - interval '1 second' where token = '$T3'" >/dev/null
table_check "an expired link" <<EOF
CARLA|select public.guest_request_entry('$T3', 'Tarde')|ERROR: Este enlace caducó. Pide uno nuevo a quien organiza la reunión.
ANA|select public.guest_status('$GW', '$SW')|{"status": "expired"}
EOF
# Disabling a link: newcomers refused, waiting guests sent away, the admitted one keeps its grant.
T4="$(as_user "$HOST" "select token from public.create_guest_link('$M2')")"
L4="$(q "select id from public.meeting_guest_links where token = '$T4'")"
X="$(entry "$BETO" "$T4" 'Xavi Espera')"; GX="${X%% *}"; SX="$(cut -d' ' -f2 <<<"$X")"
Y="$(entry "$CARLA" "$T4" 'Yola Dentro')"; GY="${Y%% *}"; SY="$(cut -d' ' -f2 <<<"$Y")"
named T4 L4 GX SX GY SY
as_user "$HOST" "select public.decide_guest('$GY', 'admit')" >/dev/null
table_check "a disabled link" <<EOF
HOST|select public.revoke_guest_link('$L4')|
HOST|select public.revoke_guest_link('$L4')|
BETO|select public.guest_status('$GX', '$SX')|{"status": "expired"}
CARLA|select public.guest_token_request('$GY', '$SY')->>'name'|Yola Dentro
ANA|select public.guest_request_entry('$T4', 'Tarde')|ERROR: Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.
EOF
# A waiting guest whose page went quiet (closed tab) is gone: dropped as `left` when another
# guest of the meeting is heard from or when an administrator's panel reloads.
M3="$(as_user "$HOST" "select public.create_meeting('$ORG1', 'Sala de espera')")"
T5="$(as_user "$HOST" "select token from public.create_guest_link('$M3')")"
P="$(entry "$ANA" "$T5" 'Pía Pestaña')"; GP="${P%% *}"; SP="$(cut -d' ' -f2 <<<"$P")"
Q="$(entry "$BETO" "$T5" 'Quique Queda')"; GQ="${Q%% *}"; SQ="$(cut -d' ' -f2 <<<"$Q")"
R="$(entry "$CARLA" "$T5" 'Rosa Remota')"; GR="${R%% *}"; SR="$(cut -d' ' -f2 <<<"$R")"
S="$(entry "$CARLA" "$T5" 'Sara Sentada')"; GS="${S%% *}"; SS="$(cut -d' ' -f2 <<<"$S")"
named M3 T5 GP SP GQ SQ GR SR GS SS
as_user "$HOST" "select public.decide_guest('$GS', 'admit')" >/dev/null
quiet() { q "update public.meeting_guest_secrets set seen_at = now() - interval '$2 seconds' where guest_id = '$1'" >/dev/null; }
quiet "$GP" 151; quiet "$GQ" 140; quiet "$GS" 600
table_check "a quiet waiting guest has left" <<EOF
MEMBER|select public.refresh_waiting_guests('$M3')|
HOST|select status from public.meeting_guests where id = '$GP'|waiting
ANA|select public.refresh_waiting_guests('$M3')|ERROR: permission denied for function refresh_waiting_guests
ANA|select public.drop_silent_waiting_guests('$M3')|ERROR: permission denied for function drop_silent_waiting_guests
BETO|select public.guest_status('$GQ', '$SQ')|{"status": "waiting"}
HOST|select string_agg(concat(display_name, ':', status), ' ' order by created_at) from public.meeting_guests where meeting_id = '$M3'|Pía Pestaña:left Quique Queda:waiting Rosa Remota:waiting Sara Sentada:admitted
ANA|select public.guest_status('$GP', '$SP')|{"status": "left"}
ANA|select public.guest_token_request('$GP', '$SP')|ERROR: Saliste de la llamada. Para volver, pide entrar otra vez con el enlace.
EOF
quiet "$GR" 200
table_check "an administrator's reload drops them too" <<EOF
HOST|select public.refresh_waiting_guests('$M3')|
HOST|select string_agg(concat(display_name, ':', status), ' ' order by created_at) from public.meeting_guests where meeting_id = '$M3'|Pía Pestaña:left Quique Queda:waiting Rosa Remota:left Sara Sentada:admitted
HOST|select public.decide_guest('$GR', 'admit')|ERROR: Esta persona ya no está en la sala de espera.
EOF
quiet "$GQ" 300
table_check "a guest back from a long sleep before anyone swept still waits (heard from first)" <<EOF
BETO|select public.guest_status('$GQ', '$SQ')|{"status": "waiting"}
EOF

check "both tables feed realtime" \
  "$(q "select count(*) from pg_publication_tables where pubname = 'supabase_realtime' and tablename in ('meeting_guests', 'meeting_guest_links')")" "2"

if [ "$FAILS" -ne 0 ]; then echo "$FAILS check(s) failed"; exit 1; fi
echo "all checks passed"
