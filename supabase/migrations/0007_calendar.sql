-- Calendar: events (single or recurring series) in their own time zone, attendees and
-- their answers, personal reminders, availability, and the meetings that events carry.

create table public.calendar_events (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  created_by uuid default auth.uid() references auth.users (id) on delete set null,
  title text not null check (char_length(btrim(title)) between 1 and 200),
  calendar text not null default 'personal' check (calendar in ('personal', 'org')),
  all_day boolean not null default false,
  starts_at timestamptz not null,
  ends_at timestamptz not null,
  timezone text not null default 'UTC',
  location text check (char_length(location) <= 200),
  description text check (char_length(description) <= 5000),
  -- RRULE value as RFC 5545 writes it; the end of a series lives in recurrence_until.
  rrule text check (rrule is null
                    or (char_length(rrule) <= 500
                        and rrule ~* '(^|[;:])FREQ=(SECONDLY|MINUTELY|HOURLY|DAILY|WEEKLY|MONTHLY|YEARLY)(;|$)')),
  recurrence_until timestamptz,
  exdates timestamptz[] not null default '{}',
  status text not null default 'confirmed' check (status in ('confirmed', 'cancelled')),
  meeting_id uuid,
  color text check (color ~ '^#[0-9A-Fa-f]{6}$'),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint calendar_events_end_after_start check (ends_at >= starts_at)
);
-- The calendar loads every series of the company plus the single events that overlap the range.
create index calendar_events_org_range_idx on public.calendar_events (org_id, starts_at, ends_at)
  where rrule is null;
create index calendar_events_org_series_idx on public.calendar_events (org_id) where rrule is not null;
create index calendar_events_creator_idx on public.calendar_events (created_by);
create trigger calendar_events_updated_at before update on public.calendar_events
  for each row execute function public.set_updated_at();

create table public.event_attendees (
  event_id uuid not null references public.calendar_events (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  org_id uuid not null references public.organizations (id) on delete cascade,
  response text not null default 'pending'
    check (response in ('pending', 'accepted', 'declined', 'tentative')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (event_id, user_id)
);
create index event_attendees_user_idx on public.event_attendees (user_id, org_id);
create trigger event_attendees_updated_at before update on public.event_attendees
  for each row execute function public.set_updated_at();

create table public.event_reminders (
  id uuid primary key default gen_random_uuid(),
  event_id uuid not null references public.calendar_events (id) on delete cascade,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  org_id uuid not null references public.organizations (id) on delete cascade,
  minutes_before integer not null check (minutes_before between 0 and 40320),
  -- Start of the last occurrence this reminder fired for; written by fire_event_reminder only.
  last_fired_for timestamptz,
  created_at timestamptz not null default now(),
  unique (event_id, user_id, minutes_before)
);
create index event_reminders_user_idx on public.event_reminders (user_id, org_id);

create table public.meetings (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  title text not null check (char_length(btrim(title)) between 1 and 200),
  description text check (char_length(description) <= 5000),
  kind text not null default 'scheduled' check (kind in ('instant', 'scheduled')),
  scheduled_start timestamptz,
  scheduled_end timestamptz,
  status text not null default 'scheduled' check (status in ('scheduled', 'live', 'ended', 'cancelled')),
  invite_code text not null unique default encode(extensions.gen_random_bytes(10), 'hex')
    check (invite_code ~ '^[0-9a-f]{20}$'),
  host_id uuid,
  event_id uuid,
  started_at timestamptz,
  ended_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  -- The client embeds the host's profile and the event through these two names.
  constraint meetings_host_pfk foreign key (host_id) references public.profiles (id) on delete set null,
  -- A meeting outlives its event: deleting the event leaves a live call running.
  constraint meetings_event_id_fkey foreign key (event_id)
    references public.calendar_events (id) on delete set null
);
create index meetings_org_idx on public.meetings (org_id, scheduled_start desc);
create index meetings_event_idx on public.meetings (event_id);
create trigger meetings_updated_at before update on public.meetings
  for each row execute function public.set_updated_at();

alter table public.calendar_events
  add constraint calendar_events_meeting_id_fkey foreign key (meeting_id)
  references public.meetings (id) on delete set null;
create index calendar_events_meeting_idx on public.calendar_events (meeting_id);

create table public.meeting_participants (
  meeting_id uuid not null references public.meetings (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  role text not null default 'participant' check (role in ('host', 'cohost', 'participant')),
  invited boolean not null default false,
  joined_at timestamptz,
  left_at timestamptz,
  created_at timestamptz not null default now(),
  primary key (meeting_id, user_id)
);
create index meeting_participants_user_idx on public.meeting_participants (user_id);

-- Access helpers: security definer so the policies of events, attendees and meetings
-- can refer to each other without recursing through row security.
create or replace function public.my_event_ids() returns setof uuid
language sql stable security definer set search_path = ''
as $$
  select a.event_id from public.event_attendees a where a.user_id = auth.uid()
$$;

create or replace function public.can_read_event(p_event uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.calendar_events e
    where e.id = p_event and public.is_org_member(e.org_id)
      and (e.calendar = 'org' or e.created_by = auth.uid()
           or exists (select 1 from public.event_attendees a
                      where a.event_id = e.id and a.user_id = auth.uid()))
  )
$$;

-- The organiser, or for company-calendar events anyone holding calendar.org_manage.
create or replace function public.may_manage_event(p_event uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.calendar_events e
    where e.id = p_event and public.is_org_member(e.org_id)
      and (e.created_by = auth.uid()
           or (e.calendar = 'org' and public.has_perm(e.org_id, 'calendar.org_manage')))
  )
$$;

create or replace function public.can_read_meeting(p_meeting uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.meetings m
    where m.id = p_meeting and public.is_org_member(m.org_id)
      and (m.host_id = auth.uid()
           or exists (select 1 from public.meeting_participants p
                      where p.meeting_id = m.id and p.user_id = auth.uid())
           or (m.event_id is not null and public.can_read_event(m.event_id)))
  )
$$;

revoke all on function public.my_event_ids(), public.can_read_event(uuid),
  public.may_manage_event(uuid), public.can_read_meeting(uuid) from public, anon;
grant execute on function public.my_event_ids(), public.can_read_event(uuid),
  public.may_manage_event(uuid), public.can_read_meeting(uuid) to authenticated, service_role;

-- Short Spanish date line for notification bodies, in the reader's zone:
-- "jue 6 mar · 09:00", or "jue 6 mar · todo el día".
create or replace function public.event_when_label(p_at timestamptz, p_all_day boolean, p_zone text)
returns text
language sql stable set search_path = ''
as $$
  select (array['lun', 'mar', 'mié', 'jue', 'vie', 'sáb', 'dom'])[extract(isodow from l)::int]
         || ' ' || extract(day from l)::int || ' '
         || (array['ene', 'feb', 'mar', 'abr', 'may', 'jun', 'jul', 'ago', 'sept', 'oct', 'nov', 'dic'])[extract(month from l)::int]
         || ' · ' || case when p_all_day then 'todo el día' else to_char(l, 'HH24:MI') end
  from (select p_at at time zone coalesce(p_zone, 'UTC') as l) s
$$;
revoke all on function public.event_when_label(timestamptz, boolean, text) from public, anon, authenticated;

-- Known IANA zone names: reading pg_timezone_names walks the whole zone database (tens of
-- milliseconds), too slow for every save. A zone added by a later tzdata joins on first use.
create table public.iana_time_zones (name text primary key);
insert into public.iana_time_zones (name) select name from pg_catalog.pg_timezone_names
  on conflict do nothing;
alter table public.iana_time_zones enable row level security;
revoke all on public.iana_time_zones from anon, authenticated;

-- Events: normalised rule, a real IANA zone, and the company calendar only for its managers.
create or replace function public.calendar_events_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  new.rrule := nullif(btrim(new.rrule), '');
  new.location := nullif(btrim(new.location), '');
  new.description := nullif(btrim(new.description), '');
  if tg_op = 'INSERT' or new.timezone is distinct from old.timezone then
    if not exists (select 1 from public.iana_time_zones where name = new.timezone) then
      if not exists (select 1 from pg_catalog.pg_timezone_names where name = new.timezone) then
        raise exception 'La zona horaria no es válida.' using errcode = '22023';
      end if;
      insert into public.iana_time_zones (name) values (new.timezone) on conflict do nothing;
    end if;
  end if;
  -- Requests carry a user; the platform's own jobs (seeding, service role) do not.
  if auth.uid() is not null and new.calendar = 'org'
     and (tg_op = 'INSERT' or old.calendar <> 'org')
     and not public.has_perm(new.org_id, 'calendar.org_manage') then
    raise exception 'No tienes permiso para gestionar el calendario de la empresa.' using errcode = '42501';
  end if;
  return new;
end
$$;
create trigger calendar_events_check before insert or update on public.calendar_events
  for each row execute function public.calendar_events_check();

-- Attendees and reminders belong to the event's company; attendees must work there.
create or replace function public.event_child_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_org uuid;
begin
  select e.org_id into v_org from public.calendar_events e where e.id = new.event_id;
  if v_org is null then
    raise exception 'El evento no existe.' using errcode = '23503';
  end if;
  new.org_id := v_org;
  if tg_table_name = 'event_attendees' and (tg_op = 'INSERT' or new.user_id <> old.user_id)
     and not exists (select 1 from public.memberships m
                     where m.org_id = v_org and m.user_id = new.user_id and m.status = 'active') then
    raise exception 'La persona no pertenece a esta empresa.' using errcode = '23514';
  end if;
  return new;
end
$$;
create trigger event_attendees_check before insert or update on public.event_attendees
  for each row execute function public.event_child_check();
create trigger event_reminders_check before insert or update on public.event_reminders
  for each row execute function public.event_child_check();

-- An invitation reaches the invited person's bell, unless it is their own row (the
-- organiser's acceptance) or the event is already over.
create or replace function public.notify_event_invite() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_event public.calendar_events;
  v_by uuid;
  v_by_name text;
  v_zone text;
  v_when text;
begin
  if new.response <> 'pending' then
    return null;
  end if;
  select * into v_event from public.calendar_events where id = new.event_id;
  v_by := coalesce(auth.uid(), v_event.created_by);
  if v_event.status <> 'confirmed' or new.user_id = v_by or new.user_id = v_event.created_by then
    return null;
  end if;
  if (v_event.rrule is null and v_event.ends_at < now())
     or (v_event.rrule is not null and v_event.recurrence_until < now()) then
    return null;
  end if;
  select nullif(btrim(p.full_name), '') into v_by_name from public.profiles p where p.id = v_by;
  select coalesce(p.timezone, v_event.timezone) into v_zone from public.profiles p where p.id = new.user_id;
  v_when := case when v_event.rrule is null
                 then public.event_when_label(v_event.starts_at, v_event.all_day,
                                              coalesce(v_zone, v_event.timezone))
                 else 'evento periódico desde '
                      || public.event_when_label(v_event.starts_at, v_event.all_day,
                                                 coalesce(v_zone, v_event.timezone)) end;
  insert into public.notifications (org_id, user_id, kind, title, body, link)
  values (v_event.org_id, new.user_id, 'event_invite',
          'Invitación: ' || v_event.title,
          coalesce(v_by_name, 'Alguien') || ' te invitó · ' || v_when,
          jsonb_build_object('event_id', v_event.id));
  return null;
end
$$;
create trigger event_attendees_notify after insert on public.event_attendees
  for each row execute function public.notify_event_invite();

revoke all on function public.calendar_events_check(), public.event_child_check(),
  public.notify_event_invite() from public, anon, authenticated;

alter table public.calendar_events enable row level security;
alter table public.event_attendees enable row level security;
alter table public.event_reminders enable row level security;
alter table public.meetings enable row level security;
alter table public.meeting_participants enable row level security;

-- Personal events: the organiser and the invited. Company events: every member.
create policy "calendar_events: members read" on public.calendar_events
  for select to authenticated
  using (public.is_org_member(org_id)
         and (calendar = 'org' or created_by = (select auth.uid())
              or id in (select public.my_event_ids())));

create policy "calendar_events: members create their own" on public.calendar_events
  for insert to authenticated
  with check (public.is_org_member(org_id) and created_by = (select auth.uid())
              and (calendar = 'personal' or public.has_perm(org_id, 'calendar.org_manage')));

create policy "calendar_events: organiser or calendar manager edits" on public.calendar_events
  for update to authenticated
  using (public.is_org_member(org_id)
         and (created_by = (select auth.uid())
              or (calendar = 'org' and public.has_perm(org_id, 'calendar.org_manage'))))
  with check (public.is_org_member(org_id)
              and (created_by = (select auth.uid())
                   or (calendar = 'org' and public.has_perm(org_id, 'calendar.org_manage'))));

create policy "calendar_events: organiser or calendar manager deletes" on public.calendar_events
  for delete to authenticated
  using (public.is_org_member(org_id)
         and (created_by = (select auth.uid())
              or (calendar = 'org' and public.has_perm(org_id, 'calendar.org_manage'))));

create policy "event_attendees: own rows and readers of the event" on public.event_attendees
  for select to authenticated
  using (user_id = (select auth.uid()) or public.can_read_event(event_id));

-- Managers invite (as pending); anyone's own row may carry an answer.
create policy "event_attendees: managers invite" on public.event_attendees
  for insert to authenticated
  with check (public.may_manage_event(event_id)
              and (user_id = (select auth.uid()) or response = 'pending'));

create policy "event_attendees: own answer" on public.event_attendees
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

create policy "event_attendees: withdraw or removed by a manager" on public.event_attendees
  for delete to authenticated
  using (user_id = (select auth.uid()) or public.may_manage_event(event_id));

create policy "event_reminders: own rows" on public.event_reminders
  for select to authenticated
  using (user_id = (select auth.uid()));

create policy "event_reminders: own rows on readable events" on public.event_reminders
  for insert to authenticated
  with check (user_id = (select auth.uid()) and public.can_read_event(event_id));

create policy "event_reminders: delete own" on public.event_reminders
  for delete to authenticated
  using (user_id = (select auth.uid()));

create policy "meetings: host, participants and readers of the event" on public.meetings
  for select to authenticated
  using (public.can_read_meeting(id));

create policy "meeting_participants: readers of the meeting" on public.meeting_participants
  for select to authenticated
  using (user_id = (select auth.uid()) or public.can_read_meeting(meeting_id));

-- status, meeting_id and color are the backend's; org and organiser never move.
revoke all on public.calendar_events, public.event_attendees, public.event_reminders,
  public.meetings, public.meeting_participants from anon;
revoke insert, update, delete, truncate on public.calendar_events, public.event_attendees,
  public.event_reminders, public.meetings, public.meeting_participants from authenticated;
grant insert (id, org_id, created_by, title, calendar, all_day, starts_at, ends_at, timezone,
              location, description, rrule, recurrence_until, exdates)
  on public.calendar_events to authenticated;
grant update (title, calendar, all_day, starts_at, ends_at, timezone, location, description,
              rrule, recurrence_until, exdates)
  on public.calendar_events to authenticated;
grant delete on public.calendar_events to authenticated;
grant insert (event_id, user_id, org_id, response) on public.event_attendees to authenticated;
grant update (response) on public.event_attendees to authenticated;
grant delete on public.event_attendees to authenticated;
grant insert (id, event_id, user_id, org_id, minutes_before) on public.event_reminders to authenticated;
grant delete on public.event_reminders to authenticated;

-- Busy blocks of colleagues for the editor's availability strip: times and recurrence
-- only, never what the event is. Declined invitations and all-day entries leave a
-- person free.
create or replace function public.get_availability(p_org uuid, p_users uuid[],
                                                   p_from timestamptz, p_to timestamptz)
returns table (user_id uuid, starts_at timestamptz, ends_at timestamptz, rrule text,
               recurrence_until timestamptz, exdates timestamptz[])
language plpgsql stable security definer set search_path = ''
as $$
begin
  if not public.is_org_member(p_org) then
    raise exception 'No perteneces a esta empresa.' using errcode = '42501';
  end if;
  if p_from is null or p_to is null or p_to < p_from then
    raise exception 'El intervalo de disponibilidad no es válido.' using errcode = '22023';
  end if;
  if coalesce(cardinality(p_users), 0) > 300 then
    raise exception 'Demasiadas personas para consultar su disponibilidad.' using errcode = '22023';
  end if;
  return query
  select distinct u.id, e.starts_at, e.ends_at, e.rrule, e.recurrence_until, e.exdates
  from (select distinct x as id from unnest(p_users) as x) u
  join public.memberships m on m.org_id = p_org and m.user_id = u.id and m.status = 'active'
  join public.calendar_events e on e.org_id = p_org
  where e.status = 'confirmed' and not e.all_day
    and (e.created_by = u.id
         or exists (select 1 from public.event_attendees a
                    where a.event_id = e.id and a.user_id = u.id and a.response <> 'declined'))
    and e.starts_at < p_to
    and (case when e.rrule is null
              then e.ends_at > p_from or (e.ends_at = e.starts_at and e.starts_at >= p_from)
              else e.recurrence_until is null
                   or e.recurrence_until >= p_from - (e.ends_at - e.starts_at) - interval '1 day'
         end)
  order by 1, 2;
end
$$;

-- One notification per reminder and occurrence, however many devices or ticks ask.
create or replace function public.fire_event_reminder(p_reminder uuid, p_occurrence timestamptz)
returns boolean
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_rem public.event_reminders;
  v_event public.calendar_events;
  v_zone text;
  v_body text;
begin
  if v_user is null then
    raise exception 'Debes iniciar sesión.' using errcode = '42501';
  end if;
  if p_occurrence is null then
    raise exception 'Falta la ocurrencia del evento.' using errcode = '22023';
  end if;
  -- The row lock serialises concurrent calls; the later one sees last_fired_for.
  select * into v_rem from public.event_reminders r
    where r.id = p_reminder and r.user_id = v_user for update;
  if v_rem.id is null then
    raise exception 'El recordatorio no existe.' using errcode = 'P0002';
  end if;
  if v_rem.last_fired_for is not null and v_rem.last_fired_for >= p_occurrence then
    return false;
  end if;
  select * into v_event from public.calendar_events e where e.id = v_rem.event_id;
  if v_event.status <> 'confirmed' or not public.can_read_event(v_event.id)
     or date_trunc('milliseconds', p_occurrence)
        = any (select date_trunc('milliseconds', x) from unnest(v_event.exdates) as x) then
    return false;
  end if;

  select coalesce(p.timezone, v_event.timezone) into v_zone from public.profiles p where p.id = v_user;
  v_body := case when v_rem.minutes_before = 0 then 'Comienza ahora'
                 when v_rem.minutes_before % 1440 = 0 then 'Comienza en ' || v_rem.minutes_before / 1440
                   || case when v_rem.minutes_before = 1440 then ' día' else ' días' end
                 when v_rem.minutes_before % 60 = 0 then 'Comienza en ' || v_rem.minutes_before / 60
                   || case when v_rem.minutes_before = 60 then ' hora' else ' horas' end
                 else 'Comienza en ' || v_rem.minutes_before
                   || case when v_rem.minutes_before = 1 then ' minuto' else ' minutos' end end
            || ' · ' || public.event_when_label(p_occurrence, v_event.all_day,
                                                coalesce(v_zone, v_event.timezone))
            || coalesce(' · ' || v_event.location, '');
  insert into public.notifications (org_id, user_id, kind, title, body, link)
  values (v_event.org_id, v_user, 'event_reminder', 'Recordatorio: ' || v_event.title, v_body,
          jsonb_build_object('event_id', v_event.id));
  update public.event_reminders set last_fired_for = p_occurrence where id = v_rem.id;
  return true;
end
$$;

-- Participants of an event's meeting: its host plus everyone invited who has not declined.
create or replace function public.sync_meeting_participants(p_meeting uuid, p_event uuid)
returns void
language sql volatile security definer set search_path = ''
as $$
  insert into public.meeting_participants (meeting_id, user_id, role, invited)
  select p_meeting, a.user_id, 'participant', true
  from public.event_attendees a
  where a.event_id = p_event and a.response <> 'declined'
  on conflict (meeting_id, user_id) do nothing;
  delete from public.meeting_participants p
  where p.meeting_id = p_meeting and p.role = 'participant' and p.invited and p.joined_at is null
    and not exists (select 1 from public.event_attendees a
                    where a.event_id = p_event and a.user_id = p.user_id and a.response <> 'declined');
$$;
revoke all on function public.sync_meeting_participants(uuid, uuid) from public, anon, authenticated;

create or replace function public.create_meeting_for_event(p_event uuid) returns uuid
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_event public.calendar_events;
  v_meeting uuid;
begin
  select * into v_event from public.calendar_events e where e.id = p_event for update;
  if v_event.id is null or not public.can_read_event(p_event) then
    raise exception 'El evento no existe.' using errcode = 'P0002';
  end if;
  if not public.may_manage_event(p_event) then
    raise exception 'No tienes permiso para modificar este evento.' using errcode = '42501';
  end if;
  if not public.has_perm(v_event.org_id, 'meetings.create') then
    raise exception 'No tienes permiso para crear reuniones.' using errcode = '42501';
  end if;
  if v_event.status <> 'confirmed' then
    raise exception 'El evento fue cancelado.';
  end if;
  -- A repeated call (double click, retried save) keeps the meeting already attached.
  if v_event.meeting_id is not null and exists (
       select 1 from public.meetings m
       where m.id = v_event.meeting_id and m.status in ('scheduled', 'live')) then
    return v_event.meeting_id;
  end if;

  insert into public.meetings (org_id, title, description, kind, scheduled_start, scheduled_end,
                               host_id, event_id)
  values (v_event.org_id, v_event.title, v_event.description, 'scheduled', v_event.starts_at,
          v_event.ends_at, v_user, v_event.id)
  returning id into v_meeting;
  insert into public.meeting_participants (meeting_id, user_id, role) values (v_meeting, v_user, 'host');
  perform public.sync_meeting_participants(v_meeting, v_event.id);
  update public.calendar_events set meeting_id = v_meeting where id = v_event.id;
  return v_meeting;
end
$$;

-- Brings a scheduled meeting in line with its event; a running or finished call keeps
-- its own record.
create or replace function public.sync_meeting_from_event(p_event uuid) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  v_event public.calendar_events;
begin
  select * into v_event from public.calendar_events e where e.id = p_event;
  if v_event.id is null or not public.can_read_event(p_event) then
    raise exception 'El evento no existe.' using errcode = 'P0002';
  end if;
  if not public.may_manage_event(p_event) then
    raise exception 'No tienes permiso para modificar este evento.' using errcode = '42501';
  end if;
  if v_event.meeting_id is null then
    return;
  end if;
  update public.meetings m
  set title = v_event.title, description = v_event.description,
      scheduled_start = v_event.starts_at, scheduled_end = v_event.ends_at
  where m.id = v_event.meeting_id and m.status = 'scheduled';
  if found then
    perform public.sync_meeting_participants(v_event.meeting_id, v_event.id);
  end if;
end
$$;

revoke all on function public.get_availability(uuid, uuid[], timestamptz, timestamptz),
  public.fire_event_reminder(uuid, timestamptz), public.create_meeting_for_event(uuid),
  public.sync_meeting_from_event(uuid) from public, anon;
grant execute on function public.get_availability(uuid, uuid[], timestamptz, timestamptz),
  public.fire_event_reminder(uuid, timestamptz), public.create_meeting_for_event(uuid),
  public.sync_meeting_from_event(uuid) to authenticated;

-- Deletions reach filtered feeds (org_id=, user_id=) only with the whole old row.
alter table public.calendar_events replica identity full;
alter table public.event_attendees replica identity full;
alter table public.event_reminders replica identity full;
alter table public.meetings replica identity full;
alter publication supabase_realtime add table public.calendar_events, public.event_attendees,
  public.event_reminders, public.meetings;
