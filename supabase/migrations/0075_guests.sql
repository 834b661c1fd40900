-- Guest links and the waiting room: people outside the company ask to enter a meeting from
-- the public web join page, without an account, and whoever administers the meeting admits,
-- rejects or removes them.
--
-- The guest's side runs as `anon`: it learns a link's facts from its token, asks to enter
-- (which returns the guest id and a secret that only that browser keeps; we store its hash),
-- then reads its own status, refreshes its sign of life and asks the meeting token function
-- for a grant, always with id and secret together.

create table public.meeting_guest_links (
  id uuid primary key default gen_random_uuid(),
  meeting_id uuid not null references public.meetings (id) on delete cascade,
  -- Shown again to the meeting's administrators (the panel rebuilds the link), so kept as is;
  -- 192 random bits, URL-safe.
  token text not null unique check (token ~ '^[A-Za-z0-9_-]{32,100}$'),
  require_approval boolean not null default true,
  require_email boolean not null default false,
  locked boolean not null default false,
  expires_at timestamptz not null,
  revoked_at timestamptz,
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now()
);
create unique index meeting_guest_links_active_idx on public.meeting_guest_links (meeting_id)
  where revoked_at is null;

create table public.meeting_guests (
  id uuid primary key default gen_random_uuid(),
  meeting_id uuid not null references public.meetings (id) on delete cascade,
  link_id uuid not null references public.meeting_guest_links (id) on delete cascade,
  display_name text not null check (char_length(display_name) between 1 and 80),
  email text check (char_length(email) between 3 and 254),
  status text not null default 'waiting'
    check (status in ('waiting', 'admitted', 'rejected', 'removed', 'left', 'expired')),
  created_at timestamptz not null default now(),
  joined_at timestamptz,
  last_seen_at timestamptz,
  decided_by uuid references auth.users (id) on delete set null,
  decided_at timestamptz
);
create index meeting_guests_meeting_idx on public.meeting_guests (meeting_id, created_at);
create index meeting_guests_link_idx on public.meeting_guests (link_id, created_at);

-- What only the guest's browser knows, and where the request came from: apart from the rows
-- that hosts read and that the change feed carries.
create table public.meeting_guest_secrets (
  guest_id uuid primary key references public.meeting_guests (id) on delete cascade,
  secret_hash text not null,
  address text not null,
  created_at timestamptz not null default now()
);
create index meeting_guest_secrets_address_idx on public.meeting_guest_secrets (address, created_at);

alter table public.meeting_guest_links enable row level security;
alter table public.meeting_guests enable row level security;
alter table public.meeting_guest_secrets enable row level security;

create policy "meeting_guest_links: meeting administrators read" on public.meeting_guest_links
  for select to authenticated using (public.may_admin_meeting(meeting_id));
create policy "meeting_guests: meeting administrators read" on public.meeting_guests
  for select to authenticated using (public.may_admin_meeting(meeting_id));

-- Every change goes through the functions below.
revoke all on public.meeting_guest_links, public.meeting_guests, public.meeting_guest_secrets
  from anon, authenticated;
grant select on public.meeting_guest_links, public.meeting_guests to authenticated;

-- Ends the waiting of guests whose link closed; admitted guests stay in the call.
create or replace function public.expire_waiting_guests(p_links uuid[]) returns void
language sql security definer set search_path = ''
as $$
  update public.meeting_guests set status = 'expired'
  where link_id = any (p_links) and status = 'waiting'
$$;

-- A link that is not given an expiry lasts until 12 hours after the meeting's planned end
-- (an instant meeting has none: 12 hours from now); it closes earlier when the meeting ends.
create or replace function public.create_guest_link(
  p_meeting uuid, p_require_approval boolean default true, p_require_email boolean default false,
  p_expires_at timestamptz default null) returns public.meeting_guest_links
language plpgsql security definer set search_path = ''
as $$
declare
  v public.meetings := public.meeting_for_member(p_meeting);
  v_old uuid[];
  v_link public.meeting_guest_links;
begin
  if not public.may_admin_meeting(p_meeting) then
    raise exception 'Sólo quien administra la reunión puede invitar a personas externas.'
      using errcode = '42501';
  end if;
  if v.status not in ('scheduled', 'live') then
    raise exception 'La reunión ya no está activa.' using errcode = '22023';
  end if;
  if p_expires_at is not null and p_expires_at <= now() then
    raise exception 'La fecha de caducidad ya pasó.' using errcode = '22023';
  end if;
  -- Two hosts generating at once: one after the other, each revoking the one before.
  perform 1 from public.meetings where id = p_meeting for update;
  with revoked as (
    update public.meeting_guest_links set revoked_at = now()
    where meeting_id = p_meeting and revoked_at is null
    returning id
  )
  select array_agg(id) into v_old from revoked;
  if v_old is not null then
    perform public.expire_waiting_guests(v_old);
  end if;
  insert into public.meeting_guest_links (meeting_id, token, require_approval, require_email,
                                          expires_at, created_by)
  values (p_meeting,
          translate(encode(extensions.gen_random_bytes(24), 'base64'), '+/', '-_'),
          coalesce(p_require_approval, true), coalesce(p_require_email, false),
          coalesce(p_expires_at, greatest(coalesce(v.scheduled_end, now()), now()) + interval '12 hours'),
          auth.uid())
  returning * into v_link;
  return v_link;
end;
$$;

-- The link of an administrator's request, locked for the change.
create or replace function public.guest_link_for_admin(p_link uuid) returns public.meeting_guest_links
language plpgsql security definer set search_path = ''
as $$
declare
  v_link public.meeting_guest_links;
begin
  if auth.uid() is null then
    raise exception 'Inicia sesión para continuar.' using errcode = '42501';
  end if;
  select * into v_link from public.meeting_guest_links where id = p_link for update;
  if v_link.id is null or not public.may_admin_meeting(v_link.meeting_id) then
    raise exception 'El enlace no existe o no tienes acceso.' using errcode = 'P0002';
  end if;
  return v_link;
end;
$$;

create or replace function public.update_guest_link(
  p_link uuid, p_require_approval boolean default null, p_require_email boolean default null,
  p_locked boolean default null) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_link public.meeting_guest_links;
begin
  if (p_require_approval is not null)::int + (p_require_email is not null)::int
     + (p_locked is not null)::int <> 1 then
    raise exception 'Cambia un ajuste a la vez.' using errcode = '22023';
  end if;
  v_link := public.guest_link_for_admin(p_link);
  if v_link.revoked_at is not null then
    raise exception 'Este enlace ya no está activo.' using errcode = '22023';
  end if;
  update public.meeting_guest_links
  set require_approval = coalesce(p_require_approval, require_approval),
      require_email = coalesce(p_require_email, require_email),
      locked = coalesce(p_locked, locked)
  where id = p_link;
end;
$$;

create or replace function public.revoke_guest_link(p_link uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_link public.meeting_guest_links := public.guest_link_for_admin(p_link);
begin
  if v_link.revoked_at is null then
    update public.meeting_guest_links set revoked_at = now() where id = p_link;
    perform public.expire_waiting_guests(array[p_link]);
  end if;
end;
$$;

-- Several hosts may decide on one guest: repeating a decision is harmless, contradicting one
-- that another host already took is refused.
create or replace function public.decide_guest(p_guest uuid, p_action text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  g public.meeting_guests;
  v public.meetings;
begin
  if auth.uid() is null then
    raise exception 'Inicia sesión para continuar.' using errcode = '42501';
  end if;
  if p_action is null or p_action not in ('admit', 'reject', 'remove') then
    raise exception 'Acción no válida.' using errcode = '22023';
  end if;
  select * into g from public.meeting_guests where id = p_guest for update;
  if g.id is null or not public.may_admin_meeting(g.meeting_id) then
    raise exception 'El invitado no existe o no tienes acceso.' using errcode = 'P0002';
  end if;
  v := public.meeting_for_member(g.meeting_id);
  if p_action = 'admit' then
    if g.status = 'admitted' then
      return;
    elsif g.status <> 'waiting' then
      raise exception 'Esta persona ya no está en la sala de espera.' using errcode = '22023';
    elsif v.status not in ('scheduled', 'live') then
      raise exception 'La reunión ya no está activa.' using errcode = '22023';
    end if;
    update public.meeting_guests set status = 'admitted', decided_by = auth.uid(), decided_at = now()
    where id = p_guest;
  elsif p_action = 'reject' then
    if g.status = 'rejected' then
      return;
    elsif g.status <> 'waiting' then
      raise exception 'Esta persona ya no está en la sala de espera.' using errcode = '22023';
    end if;
    update public.meeting_guests set status = 'rejected', decided_by = auth.uid(), decided_at = now()
    where id = p_guest;
  elsif g.status <> 'removed' then
    update public.meeting_guests set status = 'removed', decided_by = auth.uid(), decided_at = now()
    where id = p_guest;
  end if;
end;
$$;

-- A meeting that ends or is cancelled disables its link, whichever path ended it (a host,
-- the idle check, a cancellation).
create or replace function public.close_guest_links_on_meeting_end() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_old uuid[];
begin
  with revoked as (
    update public.meeting_guest_links set revoked_at = now()
    where meeting_id = new.id and revoked_at is null
    returning id
  )
  select array_agg(id) into v_old from revoked;
  if v_old is not null then
    perform public.expire_waiting_guests(v_old);
  end if;
  return null;
end;
$$;
create trigger meetings_close_guest_links after update of status on public.meetings
  for each row when (new.status in ('ended', 'cancelled') and old.status is distinct from new.status)
  execute function public.close_guest_links_on_meeting_end();

-- ---- the guest's side (anon) ----------------------------------------------------------------

-- Refusals of a link, the same for an unknown and a revoked token so that neither is told apart.
create or replace function public.guest_usable_link(p_token text, p_for_entry boolean)
returns public.meeting_guest_links
language plpgsql security definer set search_path = ''
as $$
declare
  v_link public.meeting_guest_links;
  v public.meetings;
begin
  if p_token is null or p_token !~ '^[A-Za-z0-9_-]{32,100}$' then
    raise exception 'Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.'
      using errcode = 'P0002', hint = 'link_closed';
  end if;
  select * into v_link from public.meeting_guest_links where token = p_token;
  if v_link.id is not null then
    select * into v from public.meetings where id = v_link.meeting_id;
    perform public.end_idle_meetings(v.org_id);
    -- The idle check may just have closed it.
    select * into v_link from public.meeting_guest_links where id = v_link.id
      for update;
  end if;
  if v_link.id is null or v_link.revoked_at is not null then
    raise exception 'Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.'
      using errcode = 'P0002', hint = 'link_closed';
  end if;
  if v_link.expires_at <= now() then
    raise exception 'Este enlace caducó. Pide uno nuevo a quien organiza la reunión.'
      using errcode = '22023', hint = 'link_expired';
  end if;
  if p_for_entry and v_link.locked then
    raise exception 'La reunión no admite nuevos invitados en este momento.'
      using errcode = '22023', hint = 'link_locked';
  end if;
  return v_link;
end;
$$;

-- What the join page shows before asking: the meeting's title and whether an e-mail is needed.
create or replace function public.guest_link_info(p_token text) returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  v_link public.meeting_guest_links := public.guest_usable_link(p_token, true);
begin
  return jsonb_build_object(
    'title', (select title from public.meetings where id = v_link.meeting_id),
    'require_email', v_link.require_email, 'require_approval', v_link.require_approval);
end;
$$;

-- The caller's address as the platform's edge recorded it (first hop).
create or replace function public.guest_caller_address() returns text
language sql stable set search_path = ''
as $$
  select coalesce(nullif(btrim(split_part(
    coalesce(current_setting('request.headers', true), '{}')::json ->> 'x-forwarded-for', ',', 1)), ''),
    'unknown')
$$;

-- Asking to enter. Bounded per address (10 in 10 minutes, over every link) and per link (100
-- in 10 minutes); the secret is returned once and only its hash is kept.
create or replace function public.guest_request_entry(p_token text, p_name text,
                                                      p_email text default null) returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  v_name text := regexp_replace(btrim(coalesce(p_name, '')), '\s+', ' ', 'g');
  v_email text := nullif(lower(btrim(coalesce(p_email, ''))), '');
  v_link public.meeting_guest_links;
  v_address text := public.guest_caller_address();
  v_secret text := translate(encode(extensions.gen_random_bytes(32), 'base64'), '+/=', '-_');
  g public.meeting_guests;
begin
  if char_length(v_name) not between 1 and 80 or v_name ~ '[[:cntrl:]]' then
    raise exception 'Escribe tu nombre (máximo 80 caracteres).' using errcode = '22023',
      hint = 'invalid_name';
  end if;
  if v_email is not null and (char_length(v_email) > 254
      or v_email !~ '^[^@[:space:][:cntrl:]]+@[^@[:space:][:cntrl:]]+\.[^@[:space:][:cntrl:].]+$') then
    raise exception 'Escribe un correo electrónico válido.' using errcode = '22023',
      hint = 'invalid_email';
  end if;
  v_link := public.guest_usable_link(p_token, true);
  if v_link.require_email and v_email is null then
    raise exception 'Escribe tu correo electrónico para entrar.' using errcode = '22023',
      hint = 'email_required';
  end if;
  if (select count(*) from public.meeting_guest_secrets
      where address = v_address and created_at > now() - interval '10 minutes') >= 10
     or (select count(*) from public.meeting_guests
         where link_id = v_link.id and created_at > now() - interval '10 minutes') >= 100 then
    raise exception 'Demasiadas solicitudes. Espera unos minutos e inténtalo de nuevo.'
      using errcode = '53400', hint = 'rate_limited';
  end if;
  insert into public.meeting_guests (meeting_id, link_id, display_name, email, status)
  values (v_link.meeting_id, v_link.id, v_name, v_email,
          case when v_link.require_approval then 'waiting' else 'admitted' end)
  returning * into g;
  insert into public.meeting_guest_secrets (guest_id, secret_hash, address)
  values (g.id, public.hash_invite_token(v_secret), v_address);
  return jsonb_build_object('guest_id', g.id, 'secret', v_secret, 'status', g.status,
    'title', (select title from public.meetings where id = g.meeting_id));
end;
$$;

-- The guest row that id and secret name together, locked; anything else is one refusal.
-- A waiting guest whose link or meeting closed meanwhile (renewed, past its expiry, ended)
-- is moved to `expired` here.
create or replace function public.guest_by_secret(p_guest uuid, p_secret text)
returns public.meeting_guests
language plpgsql security definer set search_path = ''
as $$
declare
  g public.meeting_guests;
  v_link public.meeting_guest_links;
  v public.meetings;
begin
  select gu.* into g from public.meeting_guests gu
  join public.meeting_guest_secrets s on s.guest_id = gu.id
  where gu.id = p_guest and p_secret is not null and char_length(p_secret) <= 200
    and s.secret_hash = public.hash_invite_token(p_secret)
  for update of gu;
  if g.id is null then
    raise exception 'Esta solicitud no es válida. Vuelve a abrir el enlace de la invitación.'
      using errcode = '42501', hint = 'guest_unknown';
  end if;
  select * into v from public.meetings where id = g.meeting_id;
  perform public.end_idle_meetings(v.org_id);
  select * into g from public.meeting_guests where id = p_guest;
  if g.status = 'waiting' then
    select * into v_link from public.meeting_guest_links where id = g.link_id;
    if v_link.revoked_at is not null or v_link.expires_at <= now() then
      update public.meeting_guests set status = 'expired' where id = g.id returning * into g;
    end if;
  end if;
  return g;
end;
$$;

create or replace function public.guest_status(p_guest uuid, p_secret text) returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  g public.meeting_guests := public.guest_by_secret(p_guest, p_secret);
begin
  return jsonb_build_object('status', g.status);
end;
$$;

-- Sign of life while in the call; also tells the page when it was removed.
create or replace function public.guest_heartbeat(p_guest uuid, p_secret text) returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  g public.meeting_guests := public.guest_by_secret(p_guest, p_secret);
begin
  if g.status = 'admitted' then
    update public.meeting_guests set last_seen_at = now(), joined_at = coalesce(joined_at, now())
    where id = g.id;
  end if;
  return jsonb_build_object('status', g.status);
end;
$$;

-- Leaving the call, or giving up waiting. Coming back is a new request.
create or replace function public.guest_leave(p_guest uuid, p_secret text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  g public.meeting_guests := public.guest_by_secret(p_guest, p_secret);
begin
  if g.status in ('waiting', 'admitted') then
    update public.meeting_guests set status = 'left' where id = g.id;
  end if;
end;
$$;

-- What the meeting token function may grant a guest: only an admitted one, in an active
-- meeting, within the link's validity and the video allowance.
create or replace function public.guest_token_request(p_guest uuid, p_secret text) returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  g public.meeting_guests := public.guest_by_secret(p_guest, p_secret);
  v public.meetings;
  v_link public.meeting_guest_links;
  vs public.video_settings;
  v_in_call integer;
begin
  select * into v from public.meetings where id = g.meeting_id;
  select * into v_link from public.meeting_guest_links where id = g.link_id;
  select * into vs from public.video_settings where id;
  if v.status = 'ended' then
    raise exception 'Esta reunión ya finalizó' using errcode = '22023', hint = 'meeting_ended';
  elsif v.status = 'cancelled' then
    raise exception 'Esta reunión fue cancelada' using errcode = '22023', hint = 'meeting_cancelled';
  end if;
  case g.status
    when 'admitted' then null;
    when 'waiting' then
      raise exception 'Todavía no te admiten en la reunión.' using errcode = '42501',
        hint = 'guest_waiting';
    when 'rejected' then
      raise exception 'Tu solicitud para entrar fue rechazada.' using errcode = '42501',
        hint = 'guest_rejected';
    when 'removed' then
      raise exception 'Te quitaron de la llamada. No puedes volver a entrar con esta invitación.'
        using errcode = '42501', hint = 'guest_removed';
    when 'left' then
      raise exception 'Saliste de la llamada. Para volver, pide entrar otra vez con el enlace.'
        using errcode = '42501', hint = 'guest_left';
    else
      raise exception 'Este enlace no es válido o ya no está activo. Pide uno nuevo a quien organiza la reunión.'
        using errcode = '42501', hint = 'link_closed';
  end case;
  if v_link.expires_at <= now() then
    raise exception 'Este enlace caducó. Pide uno nuevo a quien organiza la reunión.'
      using errcode = '22023', hint = 'link_expired';
  end if;
  if public.video_minutes_this_month() >= vs.monthly_minutes_budget then
    raise exception 'Supera el plan gratuito de LiveKit (máx. 5.000 minutos y 50 GB al mes).'
      using errcode = '53400', hint = 'video_budget_free';
  end if;
  select (select count(distinct s.user_id) from public.meeting_sessions s
          where s.meeting_id = v.id and s.ended_at is null
            and s.last_seen_at > now() - interval '3 minutes')
       + (select count(*) from public.meeting_guests o
          where o.meeting_id = v.id and o.id <> g.id and o.status = 'admitted'
            and o.last_seen_at > now() - interval '150 seconds')
  into v_in_call;
  if v_in_call >= vs.max_participants then
    raise exception 'La reunión está llena (máximo % personas).', vs.max_participants
      using errcode = '53400', hint = 'room_full';
  end if;
  update public.meeting_guests set joined_at = coalesce(joined_at, now()), last_seen_at = now()
  where id = g.id;
  return jsonb_build_object('title', v.title, 'identity', 'guest-' || g.id::text,
                            'name', g.display_name, 'room', v.id::text,
                            'ttl_minutes', vs.max_token_minutes);
end;
$$;

revoke all on function public.expire_waiting_guests(uuid[]),
  public.create_guest_link(uuid, boolean, boolean, timestamptz),
  public.guest_link_for_admin(uuid), public.update_guest_link(uuid, boolean, boolean, boolean),
  public.revoke_guest_link(uuid), public.decide_guest(uuid, text),
  public.close_guest_links_on_meeting_end(), public.guest_usable_link(text, boolean),
  public.guest_link_info(text), public.guest_caller_address(),
  public.guest_request_entry(text, text, text), public.guest_by_secret(uuid, text),
  public.guest_status(uuid, text), public.guest_heartbeat(uuid, text),
  public.guest_leave(uuid, text), public.guest_token_request(uuid, text)
  from public, anon, authenticated;
grant execute on function public.create_guest_link(uuid, boolean, boolean, timestamptz),
  public.update_guest_link(uuid, boolean, boolean, boolean), public.revoke_guest_link(uuid),
  public.decide_guest(uuid, text)
  to authenticated, service_role;
-- The join page calls these without an account.
grant execute on function public.guest_link_info(text), public.guest_request_entry(text, text, text),
  public.guest_status(uuid, text), public.guest_heartbeat(uuid, text),
  public.guest_leave(uuid, text), public.guest_token_request(uuid, text)
  to anon, authenticated, service_role;

alter table public.meeting_guests replica identity full;
alter table public.meeting_guest_links replica identity full;
alter publication supabase_realtime add table public.meeting_guests, public.meeting_guest_links;
