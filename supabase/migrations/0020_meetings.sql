-- Meetings: instant meetings, invitations, join codes, cancellation, who administers a
-- meeting, the call's heartbeat and session end, the video allowance, and the checks the
-- meeting token function asks for before it issues a grant.
--
-- When a meeting is live and when it ends: the first heartbeat of anyone makes it `live`;
-- `end` from a host, or no heartbeat from anyone for 3 minutes (heartbeats come every
-- minute), makes it `ended`. The idle check runs lazily: every RPC below that looks at a
-- meeting first ends the idle live meetings of its company, so no job is needed.

-- The platform's video allowance (one row). The constraint name is what the error mapping
-- of the client keys on when a value is above the free tier.
create table public.video_settings (
  id boolean primary key default true check (id),
  provider text not null default 'livekit_cloud'
    check (provider in ('livekit_cloud', 'livekit_selfhosted')),
  monthly_minutes_budget integer not null default 5000 check (monthly_minutes_budget >= 0),
  monthly_gb_budget numeric not null default 50 check (monthly_gb_budget >= 0),
  max_participants integer not null default 50 check (max_participants between 1 and 500),
  max_token_minutes integer not null default 240 check (max_token_minutes between 5 and 1440),
  updated_at timestamptz not null default now(),
  constraint video_budget_free check (
    provider <> 'livekit_cloud' or (monthly_minutes_budget <= 5000 and monthly_gb_budget <= 50))
);
insert into public.video_settings (id) values (true);
alter table public.video_settings enable row level security;
create policy "video_settings: platform staff read" on public.video_settings
  for select to authenticated using (public.is_platform_admin());
create policy "video_settings: platform staff edit" on public.video_settings
  for update to authenticated using (public.is_platform_admin()) with check (public.is_platform_admin());
revoke all on public.video_settings from anon, authenticated;
grant select on public.video_settings to authenticated;
grant update (provider, monthly_minutes_budget, monthly_gb_budget, max_participants,
              max_token_minutes) on public.video_settings to authenticated;

-- One connection of one person to a call, keyed by the meeting service's session id. The
-- participant-minutes of the month are summed from these rows.
create table public.meeting_sessions (
  meeting_id uuid not null references public.meetings (id) on delete cascade,
  sid text not null check (char_length(sid) between 1 and 200),
  org_id uuid not null references public.organizations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  started_at timestamptz not null default now(),
  last_seen_at timestamptz not null default now(),
  ended_at timestamptz,
  primary key (meeting_id, sid)
);
create index meeting_sessions_open_idx on public.meeting_sessions (meeting_id) where ended_at is null;
create index meeting_sessions_month_idx on public.meeting_sessions (started_at);
alter table public.meeting_sessions enable row level security;
revoke all on public.meeting_sessions from anon, authenticated;

-- Ends the live meetings of a company in which nobody has sent a heartbeat for 3 minutes.
create or replace function public.end_idle_meetings(p_org uuid) returns void
language plpgsql security definer set search_path = ''
as $$
begin
  with idle as (
    update public.meetings m set status = 'ended', ended_at = now()
    where m.org_id = p_org and m.status = 'live'
      and not exists (select 1 from public.meeting_sessions s
                      where s.meeting_id = m.id and s.last_seen_at > now() - interval '3 minutes')
    returning m.id
  ), closed as (
    update public.meeting_sessions s set ended_at = coalesce(s.ended_at, s.last_seen_at)
    from idle where s.meeting_id = idle.id and s.ended_at is null
  )
  update public.meeting_participants p set left_at = now()
  from idle where p.meeting_id = idle.id and p.joined_at is not null and p.left_at is null;
end;
$$;

-- The host, a co-host, or for a meeting of a calendar event whoever manages the event.
create or replace function public.may_admin_meeting(p_meeting uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.meetings m
    where m.id = p_meeting and public.is_org_member(m.org_id)
      and (m.host_id = auth.uid()
           or exists (select 1 from public.meeting_participants p
                      where p.meeting_id = m.id and p.user_id = auth.uid()
                        and p.role in ('host', 'cohost'))
           or (m.event_id is not null and public.may_manage_event(m.event_id)))
  )
$$;

-- The meeting as its company's member sees it, after the idle check; refuses everyone else
-- with the same text, so a meeting id of another company reveals nothing.
create or replace function public.meeting_for_member(p_meeting uuid) returns public.meetings
language plpgsql security definer set search_path = ''
as $$
declare
  v public.meetings;
begin
  if auth.uid() is null then
    raise exception 'Inicia sesión para continuar.' using errcode = '42501';
  end if;
  select * into v from public.meetings where id = p_meeting;
  if v.id is null or not public.is_org_member(v.org_id) then
    raise exception 'La reunión no existe o no tienes acceso.' using errcode = 'P0002';
  end if;
  perform public.end_idle_meetings(v.org_id);
  select * into v from public.meetings where id = p_meeting;
  return v;
end;
$$;

create or replace function public.create_meeting(p_org uuid, p_title text, p_kind text default 'instant')
returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_id uuid;
  v_title text := nullif(btrim(coalesce(p_title, '')), '');
begin
  if not public.has_perm(p_org, 'meetings.create') then
    raise exception 'No tienes permiso para crear reuniones.' using errcode = '42501';
  end if;
  if coalesce(p_kind, 'instant') <> 'instant' then
    raise exception 'Las reuniones programadas se crean desde el calendario.' using errcode = '22023';
  end if;
  insert into public.meetings (org_id, title, kind, status, scheduled_start, host_id)
  values (p_org, left(coalesce(v_title, 'Reunión instantánea'), 200), 'instant', 'scheduled', now(),
          auth.uid())
  returning id into v_id;
  insert into public.meeting_participants (meeting_id, user_id, role) values (v_id, auth.uid(), 'host');
  return v_id;
end;
$$;

-- Invitation notifications. Kept in one function so that the notification centre can change
-- the row it wants without touching the RPCs that invite.
create or replace function public.notify_meeting_invite(p_meeting uuid, p_users uuid[]) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v public.meetings;
  v_by text;
begin
  select * into v from public.meetings where id = p_meeting;
  select full_name into v_by from public.profiles where id = auth.uid();
  insert into public.notifications (org_id, user_id, kind, title, body, link)
  select v.org_id, u, 'meeting_invite', 'Reunión: ' || v.title,
         coalesce(nullif(v_by, ''), 'Alguien') || ' te invitó a una reunión',
         jsonb_build_object('meeting_id', v.id)
  from unnest(p_users) as u
  where u <> auth.uid();
end;
$$;

create or replace function public.invite_to_meeting(p_meeting uuid, p_users uuid[]) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v public.meetings := public.meeting_for_member(p_meeting);
  v_new uuid[];
begin
  if not public.may_admin_meeting(p_meeting) then
    raise exception 'Sólo quien administra la reunión puede invitar.' using errcode = '42501';
  end if;
  if v.status not in ('scheduled', 'live') then
    raise exception 'La reunión ya no está activa.' using errcode = '22023';
  end if;
  if coalesce(cardinality(p_users), 0) = 0 or cardinality(p_users) > 200 then
    raise exception 'Elige entre 1 y 200 personas.' using errcode = '22023';
  end if;
  if exists (select 1 from unnest(p_users) u
             where not exists (select 1 from public.memberships m
                               where m.org_id = v.org_id and m.user_id = u and m.status = 'active')) then
    raise exception 'Sólo puedes invitar a personas de la empresa.' using errcode = '22023';
  end if;
  with changed as (
    insert into public.meeting_participants (meeting_id, user_id, role, invited)
    select p_meeting, u, 'participant', true from (select distinct unnest(p_users) as u) d
    on conflict (meeting_id, user_id) do update set invited = true
      where not public.meeting_participants.invited and public.meeting_participants.role = 'participant'
    returning user_id
  )
  select array_agg(user_id) into v_new from changed;
  if v_new is not null then
    perform public.notify_meeting_invite(p_meeting, v_new);
  end if;
end;
$$;

create or replace function public.join_meeting_by_code(p_code text) returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_code text := lower(btrim(coalesce(p_code, '')));
  v public.meetings;
begin
  if auth.uid() is null then
    raise exception 'Inicia sesión para continuar.' using errcode = '42501';
  end if;
  if v_code !~ '^[0-9a-f]{20}$' then
    raise exception 'El código tiene 20 caracteres (o pega el enlace completo).' using errcode = '22023';
  end if;
  select * into v from public.meetings where invite_code = v_code;
  if v.id is null or not public.is_org_member(v.org_id) then
    raise exception 'No encontramos una reunión con ese código en tus empresas.' using errcode = 'P0002';
  end if;
  v := public.meeting_for_member(v.id);
  if v.status = 'ended' then
    raise exception 'Esta reunión ya finalizó' using errcode = '22023';
  elsif v.status = 'cancelled' then
    raise exception 'Esta reunión fue cancelada' using errcode = '22023';
  end if;
  insert into public.meeting_participants (meeting_id, user_id, role)
  values (v.id, auth.uid(), 'participant') on conflict (meeting_id, user_id) do nothing;
  return v.id;
end;
$$;

create or replace function public.cancel_meeting(p_meeting uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v public.meetings := public.meeting_for_member(p_meeting);
begin
  if not public.may_admin_meeting(p_meeting) then
    raise exception 'Sólo quien administra la reunión puede cancelarla.' using errcode = '42501';
  end if;
  if v.status <> 'scheduled' then
    raise exception 'Sólo se puede cancelar una reunión que aún no empieza.' using errcode = '22023';
  end if;
  update public.meetings set status = 'cancelled' where id = p_meeting;
end;
$$;

-- Returns nothing: the caller administers the meeting when this raises no error.
create or replace function public.meeting_admin_room(p_meeting uuid) returns void
language plpgsql security definer set search_path = ''
as $$
begin
  perform public.meeting_for_member(p_meeting);
  if not public.may_admin_meeting(p_meeting) then
    raise exception 'No administras esta reunión.' using errcode = '42501';
  end if;
end;
$$;

create or replace function public.meeting_heartbeat(p_meeting uuid, p_sid text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v public.meetings := public.meeting_for_member(p_meeting);
begin
  if v.status not in ('scheduled', 'live') then
    raise exception 'La reunión ya no está activa.' using errcode = '22023';
  end if;
  if coalesce(char_length(p_sid), 0) not between 1 and 200 then
    raise exception 'Sesión no válida.' using errcode = '22023';
  end if;
  insert into public.meeting_sessions (meeting_id, sid, org_id, user_id)
  values (p_meeting, p_sid, v.org_id, auth.uid())
  on conflict (meeting_id, sid) do update set last_seen_at = now()
    where public.meeting_sessions.user_id = auth.uid() and public.meeting_sessions.ended_at is null;
  insert into public.meeting_participants (meeting_id, user_id, role, joined_at)
  values (p_meeting, auth.uid(), 'participant', now())
  on conflict (meeting_id, user_id) do update
    set joined_at = case when public.meeting_participants.joined_at is null
                           or public.meeting_participants.left_at is not null
                         then now() else public.meeting_participants.joined_at end,
        left_at = null;
  if v.status = 'scheduled' then
    update public.meetings set status = 'live', started_at = coalesce(started_at, now())
    where id = p_meeting and status = 'scheduled';
  end if;
end;
$$;

create or replace function public.meeting_session_left(p_meeting uuid, p_sid text) returns void
language plpgsql security definer set search_path = ''
as $$
begin
  perform public.meeting_for_member(p_meeting);
  update public.meeting_sessions set ended_at = now(), last_seen_at = now()
  where meeting_id = p_meeting and sid = p_sid and user_id = auth.uid() and ended_at is null;
  -- Another device of the same person may still be in the call.
  if not exists (select 1 from public.meeting_sessions
                 where meeting_id = p_meeting and user_id = auth.uid() and ended_at is null
                   and last_seen_at > now() - interval '3 minutes') then
    update public.meeting_participants set left_at = now()
    where meeting_id = p_meeting and user_id = auth.uid() and joined_at is not null
      and left_at is null;
  end if;
end;
$$;

-- Participant-minutes of the calendar month, over the whole platform (one allowance).
create or replace function public.video_minutes_this_month() returns numeric
language sql stable security definer set search_path = ''
as $$
  select coalesce(sum(greatest(0, extract(epoch from (coalesce(s.ended_at, s.last_seen_at) - s.started_at)))) / 60, 0)
  from public.meeting_sessions s
  where s.started_at >= date_trunc('month', now())
$$;

-- What the meeting token function may do for the caller. `join`: the grant's facts (title,
-- host flag, name, token lifetime) or a Spanish refusal; `end`, `remove`, `mute`: hosts only,
-- and `end` marks the meeting ended. The hint carries a short code for the function's answer.
create or replace function public.meeting_token_request(p_meeting uuid, p_action text)
returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  v public.meetings := public.meeting_for_member(p_meeting);
  vs public.video_settings;
  v_host boolean := public.may_admin_meeting(p_meeting);
  v_name text;
  v_in_call integer;
begin
  select * into vs from public.video_settings where id;
  if p_action = 'join' then
    if v.status = 'ended' then
      raise exception 'Esta reunión ya finalizó' using errcode = '22023', hint = 'meeting_ended';
    elsif v.status = 'cancelled' then
      raise exception 'Esta reunión fue cancelada' using errcode = '22023', hint = 'meeting_cancelled';
    end if;
    if public.video_minutes_this_month() >= vs.monthly_minutes_budget then
      raise exception 'Supera el plan gratuito de LiveKit (máx. 5.000 minutos y 50 GB al mes).'
        using errcode = '53400', hint = 'video_budget_free';
    end if;
    select count(distinct s.user_id) into v_in_call from public.meeting_sessions s
    where s.meeting_id = p_meeting and s.ended_at is null and s.user_id <> auth.uid()
      and s.last_seen_at > now() - interval '3 minutes';
    if v_in_call >= vs.max_participants then
      raise exception 'La reunión está llena (máximo % personas).', vs.max_participants
        using errcode = '53400', hint = 'room_full';
    end if;
    select nullif(btrim(full_name), '') into v_name from public.profiles where id = auth.uid();
    return jsonb_build_object('title', v.title, 'is_host', v_host, 'identity', auth.uid()::text,
                              'name', coalesce(v_name, 'Usuario'), 'room', v.id::text,
                              'ttl_minutes', vs.max_token_minutes);
  elsif p_action in ('end', 'remove', 'mute') then
    if not v_host then
      raise exception 'Sólo el anfitrión puede hacer esto.' using errcode = '42501', hint = 'not_host';
    end if;
    if p_action = 'end' then
      if v.status = 'cancelled' then
        raise exception 'Esta reunión fue cancelada' using errcode = '22023', hint = 'meeting_cancelled';
      end if;
      update public.meetings set status = 'ended', ended_at = coalesce(ended_at, now())
      where id = p_meeting;
      update public.meeting_sessions set ended_at = now()
      where meeting_id = p_meeting and ended_at is null;
      update public.meeting_participants set left_at = now()
      where meeting_id = p_meeting and joined_at is not null and left_at is null;
    elsif v.status not in ('scheduled', 'live') then
      raise exception 'La reunión ya no está activa.' using errcode = '22023', hint = 'meeting_inactive';
    end if;
    return jsonb_build_object('room', v.id::text, 'is_host', true);
  end if;
  raise exception 'Acción no válida.' using errcode = '22023', hint = 'invalid_action';
end;
$$;

revoke all on function public.end_idle_meetings(uuid), public.may_admin_meeting(uuid),
  public.meeting_for_member(uuid), public.create_meeting(uuid, text, text),
  public.notify_meeting_invite(uuid, uuid[]), public.invite_to_meeting(uuid, uuid[]),
  public.join_meeting_by_code(text), public.cancel_meeting(uuid), public.meeting_admin_room(uuid),
  public.meeting_heartbeat(uuid, text), public.meeting_session_left(uuid, text),
  public.video_minutes_this_month(), public.meeting_token_request(uuid, text)
  from public, anon;
grant execute on function public.create_meeting(uuid, text, text),
  public.invite_to_meeting(uuid, uuid[]), public.join_meeting_by_code(text),
  public.cancel_meeting(uuid), public.meeting_admin_room(uuid),
  public.meeting_heartbeat(uuid, text), public.meeting_session_left(uuid, text),
  public.meeting_token_request(uuid, text)
  to authenticated, service_role;
-- The token function calls this with whatever bearer it got; without a user it refuses in Spanish.
grant execute on function public.meeting_token_request(uuid, text) to anon;
