-- The platform console: overview and usage, companies (suspension, plans), plan limits,
-- consumption limits and alerts, accounts and administrators, access requests, and the
-- platform audit entries each console action writes.
--
-- Every console function starts with platform_guard(): platform staff only, the same refusal
-- for a company owner as for anyone else.

create or replace function public.platform_guard() returns void
language plpgsql security definer set search_path = ''
as $$
begin
  if auth.uid() is null or not public.is_platform_admin() then
    raise exception 'Sólo el equipo de KORVI puede hacer esto.' using errcode = '42501';
  end if;
end
$$;

-- One platform audit entry, written by the action itself; companies never read these.
create or replace function public.platform_audit(p_action text, p_org uuid, p_target_type text,
                                                 p_target_id text, p_metadata jsonb)
returns void
language plpgsql security definer set search_path = ''
as $$
begin
  perform public.write_audit(p_org, p_action, p_target_type, p_target_id, p_metadata, 'platform');
end
$$;

-- Case and accent folding for searches typed in Spanish. No settings of its own, so that the
-- planner inlines it instead of calling a function per row.
create or replace function public.fold_text(p text) returns text
language sql immutable parallel safe
as $$
  select pg_catalog.lower(pg_catalog.translate(coalesce(p, ''), 'ÁÀÂÄÉÈÊËÍÌÎÏÓÒÔÖÚÙÛÜÑÇáàâäéèêëíìîïóòôöúùûüñç',
                                          'AAAAEEEEIIIIOOOOUUUUNCaaaaeeeeiiiioooouuuunc'))
$$;

-- ---------------------------------------------------------------------------------------
-- Suspended companies. Membership counts only while the company is active, so every policy
-- and function that asks these helpers stops serving a suspended company's data to its
-- members. The company row and the member's own role stay readable: the frame needs the
-- status and the reason to tell them why.

create or replace function public.is_org_member(p_org uuid) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
begin
  return exists (
    select 1 from public.memberships m
    join public.organizations o on o.id = m.org_id and o.status = 'active'
    where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
  );
end
$$;

create or replace function public.my_role(p_org uuid) returns public.roles
language sql stable security definer set search_path = ''
as $$
  select r.* from public.memberships m
  join public.organizations o on o.id = m.org_id and o.status = 'active'
  join public.roles r on r.id = m.role_id
  where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
$$;

create or replace function public.has_perm(p_org uuid, p_key text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.memberships m
    join public.organizations o on o.id = m.org_id and o.status = 'active'
    join public.roles r on r.id = m.role_id
    where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
      and (r.key = 'owner'
           or exists (select 1 from public.role_permissions rp
                      where rp.role_id = r.id and rp.permission_key = p_key))
  )
$$;

create or replace function public.shares_org_with(p_user uuid) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
begin
  return exists (
    select 1 from public.memberships mine
    join public.organizations o on o.id = mine.org_id and o.status = 'active'
    join public.memberships theirs on theirs.org_id = mine.org_id
    where mine.user_id = auth.uid() and mine.status = 'active' and theirs.user_id = p_user
  );
end
$$;

create or replace function public.is_conversation_member(p_conv uuid) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
begin
  return exists (
    select 1 from public.conversation_members cm
    join public.memberships m on m.org_id = cm.org_id and m.user_id = cm.user_id and m.status = 'active'
    join public.organizations o on o.id = m.org_id and o.status = 'active'
    where cm.conversation_id = p_conv and cm.user_id = auth.uid()
  );
end
$$;

create or replace function public.my_org_ids() returns uuid[]
language plpgsql stable security definer set search_path = ''
as $$
begin
  return (select coalesce(array_agg(m.org_id), '{}')
          from public.memberships m
          join public.organizations o on o.id = m.org_id and o.status = 'active'
          where m.user_id = auth.uid() and m.status = 'active');
end
$$;

-- Companies of the caller whatever their status: only for reading the company row and roles.
create or replace function public.my_org_ids_any_status() returns uuid[]
language plpgsql stable security definer set search_path = ''
as $$
begin
  return (select coalesce(array_agg(m.org_id), '{}')
          from public.memberships m
          where m.user_id = auth.uid() and m.status = 'active');
end
$$;

create or replace function public.my_colleague_ids() returns setof uuid
language plpgsql stable security definer set search_path = ''
as $$
begin
  return query
    select theirs.user_id
    from public.memberships mine
    join public.organizations o on o.id = mine.org_id and o.status = 'active'
    join public.memberships theirs on theirs.org_id = mine.org_id
    where mine.user_id = auth.uid() and mine.status = 'active';
end
$$;

create or replace function public.my_readable_conversation_ids() returns uuid[]
language plpgsql stable security definer set search_path = ''
as $$
begin
  return (select coalesce(array_agg(r.id), '{}')
          from (select cm.conversation_id as id
                from public.conversation_members cm
                join public.memberships m on m.org_id = cm.org_id and m.user_id = cm.user_id
                                         and m.status = 'active'
                join public.organizations o on o.id = m.org_id and o.status = 'active'
                where cm.user_id = auth.uid()
                union
                select c.id
                from public.conversations c
                join public.memberships m on m.org_id = c.org_id and m.user_id = auth.uid()
                                         and m.status = 'active'
                join public.organizations o on o.id = m.org_id and o.status = 'active'
                where c.kind in ('public', 'department')) r);
end
$$;

revoke all on function public.my_org_ids_any_status() from public, anon;
grant execute on function public.my_org_ids_any_status() to authenticated, service_role;

alter policy "organizations: members and staff read" on public.organizations
  using (id = any ((select public.my_org_ids_any_status())::uuid[])
         or (select public.is_platform_admin()));
alter policy "roles: members read" on public.roles
  using (org_id = any ((select public.my_org_ids_any_status())::uuid[])
         or (select public.is_platform_admin()));

-- ---------------------------------------------------------------------------------------
-- The plans staff choose from (they set limits only; nothing is charged). The console edits
-- their names and maximums; existing rows are left as they are.
insert into public.plans (id, name, max_members) values
  ('inicial', 'Inicial', 10),
  ('equipo', 'Equipo', 50),
  ('empresa', 'Empresa', 250)
on conflict (id) do nothing;

-- ---------------------------------------------------------------------------------------
-- A plan's maximum of active people, wherever a membership becomes active (an invitation
-- accepted, a member reactivated, an account created into a company). Changing a plan never
-- touches existing memberships.
create or replace function public.memberships_plan_limit() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_max integer;
  v_active integer;
begin
  if new.status <> 'active' or (tg_op = 'UPDATE' and old.status = 'active') then
    return new;
  end if;
  select p.max_members into v_max
  from public.organizations o join public.plans p on p.id = o.plan_id
  where o.id = new.org_id;
  if v_max is null then
    return new;
  end if;
  -- Two acceptances at once must not both take the last place.
  perform pg_advisory_xact_lock(72080, hashtext(new.org_id::text));
  select count(*) into v_active from public.memberships
  where org_id = new.org_id and status = 'active' and id <> new.id;
  if v_active >= v_max then
    raise exception 'La empresa alcanzó el máximo de personas de su plan.';
  end if;
  return new;
end
$$;
create trigger memberships_plan_limit before insert or update of status on public.memberships
  for each row execute function public.memberships_plan_limit();

-- ---------------------------------------------------------------------------------------
-- Usage. Bytes per company are kept up to date by the file rows themselves (stored files,
-- the trash and open reservations), and active people by the memberships, so the console
-- never sums a million rows.
create table public.org_usage (
  org_id uuid primary key references public.organizations (id) on delete cascade,
  storage_bytes bigint not null default 0,
  last_file_at timestamptz,
  active_members integer not null default 0
);
alter table public.org_usage enable row level security;
create policy "org_usage: staff read" on public.org_usage
  for select to authenticated using ((select public.is_platform_admin()));
revoke all on public.org_usage from anon, authenticated;
grant select on public.org_usage to authenticated;

create or replace function public.files_usage_insert() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  insert into public.org_usage as u (org_id, storage_bytes, last_file_at)
  select n.org_id, sum(n.size_bytes), max(n.created_at) from new_rows n group by n.org_id
  on conflict (org_id) do update
    set storage_bytes = u.storage_bytes + excluded.storage_bytes,
        last_file_at = greatest(u.last_file_at, excluded.last_file_at);
  perform public.record_consumption_alerts();
  return null;
end
$$;

create or replace function public.files_usage_update() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  update public.org_usage u set storage_bytes = u.storage_bytes + d.delta
  from (select coalesce(n.org_id, o.org_id) as org_id,
               coalesce(n.size, 0) - coalesce(o.size, 0) as delta
        from (select org_id, sum(size_bytes) as size from new_rows group by org_id) n
        full join (select org_id, sum(size_bytes) as size from old_rows group by org_id) o
          on o.org_id = n.org_id) d
  where u.org_id = d.org_id and d.delta <> 0;
  return null;
end
$$;

create or replace function public.files_usage_delete() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  update public.org_usage u set storage_bytes = greatest(0, u.storage_bytes - d.size)
  from (select org_id, sum(size_bytes) as size from old_rows group by org_id) d
  where u.org_id = d.org_id;
  return null;
end
$$;

create trigger files_usage_insert after insert on public.files
  referencing new table as new_rows for each statement execute function public.files_usage_insert();
create trigger files_usage_update after update on public.files
  referencing old table as old_rows new table as new_rows
  for each statement execute function public.files_usage_update();
create trigger files_usage_delete after delete on public.files
  referencing old table as old_rows for each statement execute function public.files_usage_delete();

create or replace function public.memberships_usage() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  -- Only an update here: when the company itself is being deleted its row is already gone.
  if tg_op in ('UPDATE', 'DELETE') and old.status = 'active' then
    update public.org_usage set active_members = greatest(0, active_members - 1)
    where org_id = old.org_id;
  end if;
  if tg_op in ('INSERT', 'UPDATE') and new.status = 'active' then
    insert into public.org_usage as u (org_id, active_members) values (new.org_id, 1)
    on conflict (org_id) do update set active_members = u.active_members + 1;
  end if;
  return null;
end
$$;
create trigger memberships_usage after insert or delete or update of status on public.memberships
  for each row execute function public.memberships_usage();

insert into public.org_usage (org_id, storage_bytes, last_file_at, active_members)
select o.id,
       (select coalesce(sum(f.size_bytes), 0) from public.files f where f.org_id = o.id),
       (select max(f.created_at) from public.files f where f.org_id = o.id),
       (select count(*) from public.memberships m where m.org_id = o.id and m.status = 'active')
from public.organizations o
on conflict (org_id) do nothing;

create index if not exists meeting_sessions_org_started_idx
  on public.meeting_sessions (org_id, started_at desc);
create index if not exists memberships_role_idx on public.memberships (role_id, joined_at);
create index if not exists file_downloads_org_idx on public.file_downloads (org_id);
create index if not exists file_downloads_month_size_idx
  on public.file_downloads (created_at) include (size_bytes);
create index if not exists profiles_created_idx on public.profiles (created_at);

-- Estimated video transfer in GB per participant-minute: about 1.3 Mbit/s per participant, the
-- rate at which the hosted free tier's minutes and transfer run out together.
create or replace function public.video_gb_per_minute() returns numeric
language sql immutable set search_path = ''
as $$ select 0.01::numeric $$;

-- The meeting token also stops at the month's estimated transfer budget, not only its minutes.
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
  v_minutes numeric;
begin
  select * into vs from public.video_settings where id;
  if p_action = 'join' then
    if v.status = 'ended' then
      raise exception 'Esta reunión ya finalizó' using errcode = '22023', hint = 'meeting_ended';
    elsif v.status = 'cancelled' then
      raise exception 'Esta reunión fue cancelada' using errcode = '22023', hint = 'meeting_cancelled';
    end if;
    v_minutes := public.video_minutes_this_month();
    if v_minutes >= vs.monthly_minutes_budget
       or v_minutes * public.video_gb_per_minute() >= vs.monthly_gb_budget then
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

create or replace function public.egress_bytes_this_month() returns bigint
language sql stable security definer set search_path = ''
as $$
  select coalesce(sum(size_bytes), 0)::bigint from public.file_downloads
  where created_at >= date_trunc('month', now())
$$;

-- ---------------------------------------------------------------------------------------
-- Notifications for platform staff. A notification belongs to a company (the client lists
-- those of the current one), so each staff member gets it in the company they last used, or
-- failing that in one they belong to; staff in no company have nowhere to receive it.
create or replace function public.notify_platform_staff(p_kind text, p_title text, p_body text,
                                                        p_link jsonb)
returns void
language plpgsql security definer set search_path = ''
as $$
begin
  insert into public.notifications (org_id, user_id, kind, title, body, link)
  select t.org_id, t.user_id, p_kind, p_title, p_body, p_link
  from (select a.user_id,
               (select m.org_id from public.memberships m
                join public.organizations o on o.id = m.org_id and o.status = 'active'
                where m.user_id = a.user_id and m.status = 'active'
                order by m.org_id = pr.last_org_id desc, m.joined_at
                limit 1) as org_id
        from public.platform_admins a
        left join public.profiles pr on pr.id = a.user_id) t
  where t.org_id is not null;
end
$$;

-- ---------------------------------------------------------------------------------------
-- Consumption alerts: one row per kind, threshold and month, the first time usage reaches it.
create table public.consumption_alerts (
  id bigint generated always as identity primary key,
  kind text not null check (kind in ('video', 'storage', 'egress')),
  threshold integer not null check (threshold in (80, 95, 100)),
  month date not null,
  used numeric not null,
  budget numeric not null,
  created_at timestamptz not null default now(),
  unique (kind, threshold, month)
);
alter table public.consumption_alerts enable row level security;
create policy "consumption_alerts: staff read" on public.consumption_alerts
  for select to authenticated using ((select public.is_platform_admin()));
revoke all on public.consumption_alerts from anon, authenticated;
grant select on public.consumption_alerts to authenticated;

-- The figures are passed in by the overview, which has just computed them.
create or replace function public.record_consumption_alerts(p_minutes numeric, p_storage numeric,
                                                            p_egress numeric)
returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_month date := date_trunc('month', now())::date;
  vs public.video_settings;
  ss public.storage_settings;
  v_kind text;
  v_threshold integer;
begin
  select * into vs from public.video_settings where id;
  select * into ss from public.storage_settings where id;
  with added as (
    insert into public.consumption_alerts (kind, threshold, month, used, budget)
    select u.kind, t.threshold, v_month, u.used, u.budget
    from (values ('video', p_minutes, vs.monthly_minutes_budget::numeric),
                 ('storage', p_storage, ss.total_budget_bytes::numeric),
                 ('egress', p_egress, ss.monthly_egress_budget_bytes::numeric)) as u (kind, used, budget)
    cross join (values (80), (95), (100)) as t (threshold)
    where u.budget > 0 and u.used * 100 >= u.budget * t.threshold
    on conflict (kind, threshold, month) do nothing
    returning kind, threshold
  )
  -- Only the highest threshold just crossed is worth a notification.
  select a.kind, a.threshold into v_kind, v_threshold from added a
  order by a.threshold desc, a.kind limit 1;
  if v_kind is not null then
    perform public.notify_platform_staff(
      'consumption_alert', 'Alerta de consumo',
      (case v_kind when 'video' then 'Minutos de video' when 'storage' then 'Almacenamiento'
                   else 'Descargas del mes' end) || ' al ' || v_threshold || ' % del presupuesto',
      jsonb_build_object('admin', 'usage', 'kind', v_kind, 'threshold', v_threshold));
  end if;
end
$$;

create or replace function public.record_consumption_alerts() returns void
language plpgsql security definer set search_path = ''
as $$
begin
  perform public.record_consumption_alerts(
    public.video_minutes_this_month(),
    (select coalesce(sum(storage_bytes), 0) from public.org_usage),
    public.egress_bytes_this_month());
end
$$;

create or replace function public.usage_alerts_after_write() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  perform public.record_consumption_alerts();
  return null;
end
$$;
create trigger file_downloads_alerts after insert on public.file_downloads
  for each statement execute function public.usage_alerts_after_write();
create trigger meeting_sessions_alerts after insert on public.meeting_sessions
  for each statement execute function public.usage_alerts_after_write();

-- ---------------------------------------------------------------------------------------
-- Consumption limits: the video row's own constraint and the file row's trigger (earlier
-- migrations) refuse budgets above the free tiers; every change is a platform audit entry.
create or replace function public.settings_audit() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_fields jsonb;
begin
  select coalesce(jsonb_agg(n.key order by n.key), '[]'::jsonb) into v_fields
  from jsonb_each(to_jsonb(new)) n
  join jsonb_each(to_jsonb(old)) o on o.key = n.key
  where n.value is distinct from o.value and n.key <> 'updated_at';
  if jsonb_array_length(v_fields) > 0 then
    perform public.platform_audit('platform.settings', null, 'settings', tg_table_name,
                                  jsonb_build_object('table', tg_table_name, 'fields', v_fields));
  end if;
  return null;
end
$$;
create trigger video_settings_audit after update on public.video_settings
  for each row execute function public.settings_audit();
create trigger storage_settings_audit after update on public.storage_settings
  for each row execute function public.settings_audit();

-- ---------------------------------------------------------------------------------------
-- Overview and companies.
create or replace function public.platform_overview() returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  vs public.video_settings;
  ss public.storage_settings;
  v_minutes numeric;
  v_storage bigint;
  v_egress bigint;
begin
  perform public.platform_guard();
  v_minutes := public.video_minutes_this_month();
  v_storage := (select coalesce(sum(storage_bytes), 0) from public.org_usage);
  v_egress := public.egress_bytes_this_month();
  perform public.record_consumption_alerts(v_minutes, v_storage, v_egress);
  select * into vs from public.video_settings where id;
  select * into ss from public.storage_settings where id;
  v_minutes := round(v_minutes, 1);
  return jsonb_build_object(
    'orgs_active', (select count(*) from public.organizations where status = 'active'),
    'orgs_suspended', (select count(*) from public.organizations where status = 'suspended'),
    -- Every account has its profile from the moment it is created.
    'users', (select count(*) from public.profiles),
    'users_30d', (select count(*) from public.profiles where created_at >= now() - interval '30 days'),
    'members_active', (select coalesce(sum(active_members), 0) from public.org_usage),
    'tickets_open', (select count(*) from public.support_tickets
                     where status in ('open', 'in_progress')),
    'requests_new', (select count(*) from public.access_requests where status = 'new'),
    'video', case when vs.id is null then null else jsonb_build_object(
      'provider', vs.provider,
      'minutes', v_minutes,
      'minutes_budget', vs.monthly_minutes_budget,
      'est_gb', round(v_minutes * public.video_gb_per_minute(), 2),
      'gb_budget', vs.monthly_gb_budget) end,
    'storage', jsonb_build_object(
      'used', v_storage,
      'budget', ss.total_budget_bytes,
      'egress_month', v_egress,
      'egress_budget', ss.monthly_egress_budget_bytes),
    'alerts', coalesce((select jsonb_agg(jsonb_build_object('threshold', a.threshold, 'kind', a.kind,
                                                            'month', a.month, 'created_at', a.created_at)
                                         order by a.created_at desc, a.id desc)
                        from (select * from public.consumption_alerts
                              order by created_at desc, id desc limit 50) a), '[]'::jsonb));
end
$$;

create or replace function public.platform_orgs(p_search text)
returns table (id uuid, trade_name text, slug text, owner_email text, created_at timestamptz,
               members integer, max_members integer, storage_bytes bigint,
               last_activity timestamptz, plan_id text, status text, suspended_reason text)
language plpgsql stable security definer set search_path = ''
-- The per-company lookups are estimated far above their real cost, which would switch on JIT
-- compilation: it costs more than the whole query.
set jit = off
as $$
declare
  v_search text := public.fold_text(btrim(coalesce(p_search, '')));
  v_id uuid := public.try_uuid(btrim(coalesce(p_search, '')));
begin
  perform public.platform_guard();
  return query
  with picked as (
    select o.* from public.organizations o
    where v_search = ''
       or o.id = v_id
       or strpos(public.fold_text(o.trade_name), v_search) > 0
       or strpos(public.fold_text(o.legal_name), v_search) > 0
       or strpos(o.slug, v_search) > 0
  )
  select o.id, o.trade_name, o.slug,
         (select pr.email from public.roles r
          join public.memberships m on m.role_id = r.id and m.status = 'active'
          join public.profiles pr on pr.id = m.user_id
          where r.org_id = o.id and r.key = 'owner'
          order by m.joined_at limit 1),
         o.created_at, coalesce(ou.active_members, 0), p.max_members, coalesce(ou.storage_bytes, 0),
         nullif(greatest(coalesce(ou.last_file_at, '-infinity'),
                         coalesce((select max(msg.created_at) from public.messages msg
                                   where msg.org_id = o.id), '-infinity'),
                         coalesce((select max(s.started_at) from public.meeting_sessions s
                                   where s.org_id = o.id), '-infinity')), '-infinity'),
         o.plan_id, o.status, o.suspended_reason
  from picked o
  join public.plans p on p.id = o.plan_id
  left join public.org_usage ou on ou.org_id = o.id
  order by o.trade_name, o.id;
end
$$;

create or replace function public.platform_set_org_status(p_org uuid, p_status text, p_reason text)
returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_org public.organizations;
begin
  perform public.platform_guard();
  if p_status is null or p_status not in ('active', 'suspended') then
    raise exception 'Estado de empresa no válido.';
  end if;
  select * into v_org from public.organizations where id = p_org for update;
  if v_org.id is null then
    raise exception 'La empresa no existe.';
  end if;
  if p_status = 'suspended' then
    if btrim(coalesce(p_reason, '')) = '' then
      raise exception 'Escribe el motivo de la suspensión.';
    end if;
    if char_length(p_reason) > 500 then
      raise exception 'El motivo no puede superar los 500 caracteres.';
    end if;
    update public.organizations set status = 'suspended', suspended_reason = p_reason
    where id = p_org;
    perform public.platform_audit('platform.org_suspended', p_org, 'organization', p_org::text,
                                  jsonb_build_object('reason', p_reason,
                                                     'name', v_org.trade_name));
  else
    update public.organizations set status = 'active', suspended_reason = null where id = p_org;
    perform public.platform_audit('platform.org_reactivated', p_org, 'organization', p_org::text,
                                  jsonb_build_object('name', v_org.trade_name));
  end if;
end
$$;

create or replace function public.platform_set_org_plan(p_org uuid, p_plan text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_org public.organizations;
begin
  perform public.platform_guard();
  select * into v_org from public.organizations where id = p_org for update;
  if v_org.id is null then
    raise exception 'La empresa no existe.';
  end if;
  if not exists (select 1 from public.plans where id = p_plan and is_active) then
    raise exception 'El plan no existe.';
  end if;
  update public.organizations set plan_id = p_plan where id = p_org;
  perform public.platform_audit('platform.org_plan', p_org, 'organization', p_org::text,
                                jsonb_build_object('plan', p_plan, 'previous_plan', v_org.plan_id,
                                                   'name', v_org.trade_name));
end
$$;

create or replace function public.platform_update_plan(p_plan text, p_name text,
                                                       p_max_members integer)
returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_name text := btrim(coalesce(p_name, ''));
begin
  perform public.platform_guard();
  if not exists (select 1 from public.plans where id = p_plan) then
    raise exception 'El plan no existe.';
  end if;
  if char_length(v_name) not between 1 and 80 then
    raise exception 'El nombre del plan debe tener entre 1 y 80 caracteres.';
  end if;
  if p_max_members is not null and p_max_members < 1 then
    raise exception 'El máximo de personas debe ser 1 o más.';
  end if;
  update public.plans set name = v_name, max_members = p_max_members where id = p_plan;
  perform public.platform_audit('platform.plan_updated', null, 'plan', p_plan,
                                jsonb_build_object('name', v_name, 'max_members', p_max_members));
end
$$;

-- ---------------------------------------------------------------------------------------
-- Accounts and administrators.
-- Account search: a trigram index over the folded name and address, so a few letters find
-- their accounts among a hundred thousand without reading them all.
create extension if not exists pg_trgm with schema extensions;
create index if not exists profiles_search_idx on public.profiles
  using gin (public.fold_text(coalesce(full_name, '') || ' ' || coalesce(email, ''))
             extensions.gin_trgm_ops);

create or replace function public.platform_users(p_search text)
returns table (id uuid, full_name text, email text, email_confirmed boolean,
               created_at timestamptz, last_sign_in_at timestamptz, orgs jsonb, sessions integer)
language plpgsql stable security definer set search_path = ''
as $$
declare
  v_search text := public.fold_text(btrim(coalesce(p_search, '')));
  v_pattern text;
begin
  perform public.platform_guard();
  if char_length(v_search) < 3 then
    raise exception 'Escribe al menos 3 caracteres para buscar.';
  end if;
  -- What was typed is matched literally, wildcards included.
  v_pattern := '%' || replace(replace(replace(v_search, '\', '\\'), '%', '\%'), '_', '\_') || '%';
  return query
  -- The matches come from the trigram index (materialised, so the planner cannot walk the
  -- newest profiles hoping for early hits), the newest hundred of them (a profile is created
  -- with its account), then their accounts.
  with hits as materialized (
    select pr.id, pr.full_name, pr.created_at from public.profiles pr
    where public.fold_text(coalesce(pr.full_name, '') || ' ' || coalesce(pr.email, '')) like v_pattern
  ), picked as (
    select h.id, h.full_name from hits h order by h.created_at desc, h.id limit 100
  )
  select u.id, p.full_name, u.email::text, u.email_confirmed_at is not null, u.created_at,
         u.last_sign_in_at,
         coalesce((select jsonb_agg(jsonb_build_object('org', o.trade_name, 'role', r.name,
                                                       'status', m.status)
                                    order by o.trade_name, o.id)
                   from public.memberships m
                   join public.organizations o on o.id = m.org_id
                   join public.roles r on r.id = m.role_id
                   where m.user_id = p.id), '[]'::jsonb),
         (select count(*)::integer from auth.sessions s
          where s.user_id = p.id and (s.not_after is null or s.not_after > now()))
  from picked p
  join auth.users u on u.id = p.id
  where u.deleted_at is null
  order by u.created_at desc, u.id;
end
$$;

create or replace function public.platform_revoke_user_sessions(p_user uuid) returns integer
language plpgsql security definer set search_path = ''
as $$
declare
  v_email text;
  v_count integer;
begin
  perform public.platform_guard();
  select u.email into v_email from auth.users u where u.id = p_user;
  if not found then
    raise exception 'La cuenta no existe.';
  end if;
  -- Their refresh tokens go with them, so every device fails at its next renewal.
  with gone as (delete from auth.sessions where user_id = p_user returning 1)
  select count(*) into v_count from gone;
  perform public.platform_audit('platform.user_sessions_revoked', null, 'user', p_user::text,
                                jsonb_build_object('email', v_email, 'count', v_count));
  return v_count;
end
$$;

create or replace function public.platform_org_roles(p_org uuid)
returns table (id uuid, name text, key text)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform public.platform_guard();
  if not exists (select 1 from public.organizations o where o.id = p_org) then
    raise exception 'La empresa no existe.';
  end if;
  return query
  select r.id, r.name, r.key from public.roles r where r.org_id = p_org
  order by r.rank desc, r.name, r.id;
end
$$;

create or replace function public.platform_admin_list()
returns table (user_id uuid, full_name text, email text, created_at timestamptz)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform public.platform_guard();
  return query
  select a.user_id, pr.full_name, u.email::text, a.created_at
  from public.platform_admins a
  join auth.users u on u.id = a.user_id
  left join public.profiles pr on pr.id = a.user_id
  order by a.created_at, u.email;
end
$$;

create or replace function public.platform_add_admin(p_email text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_user auth.users;
begin
  perform public.platform_guard();
  select * into v_user from auth.users u
  where u.email = lower(btrim(coalesce(p_email, ''))) and u.deleted_at is null;
  if v_user.id is null then
    raise exception 'No existe ninguna cuenta con ese correo.';
  end if;
  if v_user.email_confirmed_at is null then
    raise exception 'Esa cuenta no ha verificado su correo.';
  end if;
  if exists (select 1 from public.platform_admins where user_id = v_user.id) then
    raise exception 'Esa cuenta ya es superadministradora.';
  end if;
  insert into public.platform_admins (user_id) values (v_user.id);
  perform public.platform_audit('platform.admin_added', null, 'user', v_user.id::text,
                                jsonb_build_object('email', v_user.email));
end
$$;

create or replace function public.platform_remove_admin(p_user uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_email text;
begin
  perform public.platform_guard();
  -- Two removals at once must not leave nobody.
  lock table public.platform_admins in share row exclusive mode;
  if not exists (select 1 from public.platform_admins where user_id = p_user) then
    raise exception 'Esa cuenta no es superadministradora.';
  end if;
  if (select count(*) from public.platform_admins) <= 1 then
    raise exception 'Debe quedar al menos un superadministrador.';
  end if;
  select u.email into v_email from auth.users u where u.id = p_user;
  delete from public.platform_admins where user_id = p_user;
  perform public.platform_audit('platform.admin_removed', null, 'user', p_user::text,
                                jsonb_build_object('email', v_email));
end
$$;

-- The account-creation function's two database steps, run as the calling administrator:
-- first the checks (before any account exists), then the audit entry and the membership of
-- the account it has just created.
create or replace function public.platform_create_user_check(p_full_name text, p_email text,
                                                             p_org uuid, p_role uuid)
returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
declare
  v_email text := lower(btrim(coalesce(p_email, '')));
begin
  perform public.platform_guard();
  if char_length(btrim(coalesce(p_full_name, ''))) < 2 or char_length(btrim(p_full_name)) > 120 then
    raise exception 'Escribe el nombre completo (mínimo 2 caracteres).' using hint = 'invalid_name';
  end if;
  if v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' or char_length(v_email) > 254 then
    raise exception 'Escribe un correo electrónico válido.' using hint = 'invalid_email';
  end if;
  if p_org is not null and p_role is null then
    raise exception 'Elige un rol para la empresa.' using hint = 'invalid_role';
  end if;
  if exists (select 1 from auth.users u where u.email = v_email) then
    raise exception 'Ya existe una cuenta con este correo.' using errcode = '23505',
      hint = 'email_exists';
  end if;
  return jsonb_build_object('email', v_email, 'full_name', btrim(p_full_name));
end
$$;

create or replace function public.platform_create_user_finish(p_user uuid, p_org uuid, p_role uuid)
returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  v_user auth.users;
  v_org public.organizations;
  v_error text;
begin
  perform public.platform_guard();
  select * into v_user from auth.users where id = p_user;
  -- Only for an account the function has just made: fresh, flagged, in no company yet.
  if v_user.id is null or v_user.created_at < now() - interval '10 minutes'
     or coalesce((v_user.raw_user_meta_data ->> 'must_change_password')::boolean, false) is false
     or exists (select 1 from public.memberships where user_id = p_user) then
    raise exception 'La cuenta no es nueva.' using errcode = '42501';
  end if;
  if p_org is not null then
    select * into v_org from public.organizations where id = p_org;
    if v_org.id is null or v_org.status <> 'active' then
      v_error := 'La empresa no existe o está suspendida.';
    elsif not exists (select 1 from public.roles where id = p_role and org_id = p_org) then
      v_error := 'El rol no pertenece a esa empresa.';
    else
      begin
        insert into public.memberships (org_id, user_id, role_id) values (p_org, p_user, p_role);
      exception when raise_exception or check_violation then
        v_error := sqlerrm;
      end;
    end if;
  end if;
  perform public.platform_audit('platform.user_created', case when v_error is null then p_org end,
                                'user', p_user::text,
                                jsonb_build_object('email', v_user.email)
                                || case when p_org is not null and v_error is null
                                        then jsonb_build_object('role', p_role) else '{}'::jsonb end);
  return case when v_error is null then '{}'::jsonb
              else jsonb_build_object('member_error', v_error) end;
end
$$;

-- ---------------------------------------------------------------------------------------
-- Access requests from the public website.
create table public.access_requests (
  id uuid primary key default gen_random_uuid(),
  kind text not null default 'access' check (kind in ('contact', 'access')),
  full_name text not null check (char_length(full_name) between 2 and 120),
  email text not null check (char_length(email) <= 254),
  phone text check (char_length(phone) <= 40),
  company text check (char_length(company) <= 160),
  company_size text check (char_length(company_size) <= 40),
  message text check (char_length(message) <= 4000),
  status text not null default 'new' check (status in ('new', 'contacted', 'converted', 'discarded')),
  created_at timestamptz not null default now()
);
create index access_requests_created_idx on public.access_requests (created_at desc);
create index access_requests_email_idx on public.access_requests (lower(email), created_at desc);
alter table public.access_requests enable row level security;
create policy "access_requests: staff read" on public.access_requests
  for select to authenticated using ((select public.is_platform_admin()));
revoke all on public.access_requests from anon, authenticated;
grant select on public.access_requests to authenticated;

create or replace function public.submit_access_request(
  p_kind text, p_full_name text, p_email text, p_phone text default null,
  p_company text default null, p_company_size text default null, p_message text default null)
returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_kind text := coalesce(nullif(btrim(p_kind), ''), 'access');
  v_name text := btrim(coalesce(p_full_name, ''));
  v_email text := lower(btrim(coalesce(p_email, '')));
  v_phone text := nullif(btrim(p_phone), '');
  v_company text := nullif(btrim(p_company), '');
  v_size text := nullif(btrim(p_company_size), '');
  v_message text := nullif(btrim(p_message), '');
  v_id uuid;
begin
  if v_kind not in ('contact', 'access') then
    raise exception 'Tipo de solicitud no válido.';
  end if;
  if char_length(v_name) < 2 then
    raise exception 'Escribe tu nombre.';
  end if;
  if v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' or char_length(v_email) > 254 then
    raise exception 'Escribe un correo electrónico válido.';
  end if;
  if char_length(v_name) > 120 or char_length(v_phone) > 40 or char_length(v_company) > 160
     or char_length(v_size) > 40 or char_length(v_message) > 4000 then
    raise exception 'Algún campo es demasiado largo.';
  end if;
  -- Anyone may write here, so the table's growth is bounded: per address and in all.
  perform pg_advisory_xact_lock(72081, 0);
  if (select count(*) from public.access_requests
      where lower(email) = v_email and created_at > now() - interval '1 day') >= 3
     or (select count(*) from public.access_requests
         where created_at > now() - interval '1 hour') >= 60 then
    raise exception 'Demasiadas solicitudes. Inténtalo más tarde.' using errcode = '54000';
  end if;
  insert into public.access_requests (kind, full_name, email, phone, company, company_size, message)
  values (v_kind, v_name, v_email, v_phone, v_company, v_size, v_message)
  returning id into v_id;
  perform public.notify_platform_staff(
    'access_request',
    case when v_kind = 'contact' then 'Nuevo mensaje de contacto' else 'Nueva solicitud de acceso' end,
    v_name || ' · ' || coalesce(v_company, v_email), jsonb_build_object('admin', 'requests'));
  return v_id;
end
$$;

create or replace function public.platform_set_access_request(p_id uuid, p_status text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_email text;
begin
  perform public.platform_guard();
  if p_status is null or p_status not in ('new', 'contacted', 'converted', 'discarded') then
    raise exception 'Estado de solicitud no válido.';
  end if;
  update public.access_requests set status = p_status where id = p_id returning email into v_email;
  if not found then
    raise exception 'La solicitud no existe.';
  end if;
  perform public.platform_audit('platform.request_status', null, 'access_request', p_id::text,
                                jsonb_build_object('status', p_status, 'email', v_email));
end
$$;

-- ---------------------------------------------------------------------------------------
revoke all on function public.platform_guard(), public.platform_audit(text, uuid, text, text, jsonb),
  public.memberships_plan_limit(), public.files_usage_insert(), public.files_usage_update(),
  public.files_usage_delete(), public.memberships_usage(), public.egress_bytes_this_month(), public.record_consumption_alerts(),
  public.record_consumption_alerts(numeric, numeric, numeric),
  public.usage_alerts_after_write(), public.settings_audit(),
  public.notify_platform_staff(text, text, text, jsonb), public.video_gb_per_minute(),
  public.platform_overview(), public.platform_orgs(text),
  public.platform_set_org_status(uuid, text, text), public.platform_set_org_plan(uuid, text),
  public.platform_update_plan(text, text, integer), public.platform_users(text),
  public.platform_revoke_user_sessions(uuid), public.platform_org_roles(uuid),
  public.platform_admin_list(), public.platform_add_admin(text), public.platform_remove_admin(uuid),
  public.platform_create_user_check(text, text, uuid, uuid),
  public.platform_create_user_finish(uuid, uuid, uuid),
  public.submit_access_request(text, text, text, text, text, text, text),
  public.platform_set_access_request(uuid, text)
  from public, anon, authenticated;
grant execute on function public.platform_overview(), public.platform_orgs(text),
  public.platform_set_org_status(uuid, text, text), public.platform_set_org_plan(uuid, text),
  public.platform_update_plan(text, text, integer), public.platform_users(text),
  public.platform_revoke_user_sessions(uuid), public.platform_org_roles(uuid),
  public.platform_admin_list(), public.platform_add_admin(text), public.platform_remove_admin(uuid),
  public.platform_create_user_check(text, text, uuid, uuid),
  public.platform_create_user_finish(uuid, uuid, uuid),
  public.platform_set_access_request(uuid, text)
  to authenticated;
grant execute on function public.submit_access_request(text, text, text, text, text, text, text)
  to anon, authenticated;

revoke truncate, references, trigger on public.org_usage, public.consumption_alerts,
  public.access_requests from anon, authenticated;
