-- How a company is organised: units (departments, areas, teams) in a tree with their
-- members, job titles with their reporting line, work phones, and who may see whose
-- profile. Also the company-wide realtime channels (roster, presence, structure).

-- A malformed id in a channel name or argument is "no such thing", not an error.
create or replace function public.try_uuid(p_text text) returns uuid
language plpgsql immutable set search_path = ''
as $$
begin
  return p_text::uuid;
exception when invalid_text_representation then
  return null;
end
$$;

create table public.job_titles (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  name text not null check (char_length(name) between 2 and 80),
  reports_to_id uuid references public.job_titles (id) on delete set null,
  created_at timestamptz not null default now(),
  check (reports_to_id is distinct from id)
);
create index job_titles_org_idx on public.job_titles (org_id, name);

create table public.org_units (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  name text not null check (char_length(name) between 2 and 80),
  kind text not null default 'team' check (kind in ('department', 'area', 'team')),
  parent_id uuid references public.org_units (id) on delete set null,
  lead_user_id uuid references auth.users (id) on delete set null,
  description text check (char_length(description) <= 500),
  -- Unknown keys are drawn with the defaults, so they are not constrained here.
  color text not null default 'teal',
  icon text not null default 'users',
  is_archived boolean not null default false,
  created_by uuid references auth.users (id) on delete set null default auth.uid(),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index org_units_org_idx on public.org_units (org_id, name);
create index org_units_parent_idx on public.org_units (parent_id);
create index org_units_lead_idx on public.org_units (lead_user_id);
create trigger org_units_updated_at before update on public.org_units
  for each row execute function public.set_updated_at();

create table public.org_unit_members (
  unit_id uuid not null references public.org_units (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  org_id uuid not null references public.organizations (id) on delete cascade,
  added_at timestamptz not null default now(),
  primary key (unit_id, user_id)
);
create index org_unit_members_org_idx on public.org_unit_members (org_id);
create index org_unit_members_user_idx on public.org_unit_members (user_id, org_id);

create table public.member_contacts (
  membership_id uuid primary key references public.memberships (id) on delete cascade,
  org_id uuid not null references public.organizations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  work_phone text check (char_length(work_phone) <= 40),
  updated_at timestamptz not null default now()
);
create index member_contacts_org_idx on public.member_contacts (org_id);

-- The roster embeds profiles and job titles into memberships; deleting a job title or a
-- unit leaves the people who had it without one.
alter table public.memberships
  add constraint memberships_user_id_profiles_fkey
    foreign key (user_id) references public.profiles (id) on delete cascade,
  add constraint memberships_job_title_id_fkey
    foreign key (job_title_id) references public.job_titles (id) on delete set null,
  add constraint memberships_primary_unit_id_fkey
    foreign key (primary_unit_id) references public.org_units (id) on delete set null;
create index memberships_job_title_idx on public.memberships (job_title_id);
create index memberships_primary_unit_idx on public.memberships (primary_unit_id);
alter table public.invitations
  add constraint invitations_job_title_id_fkey
    foreign key (job_title_id) references public.job_titles (id) on delete set null,
  add constraint invitations_unit_id_fkey
    foreign key (unit_id) references public.org_units (id) on delete set null;

-- Access helpers (security definer so policies do not recurse through row security).
create or replace function public.shares_org_with(p_user uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.memberships mine
    join public.memberships theirs on theirs.org_id = mine.org_id
    where mine.user_id = auth.uid() and mine.status = 'active' and theirs.user_id = p_user
  )
$$;

-- Lead or member of the unit.
create or replace function public.is_unit_member(p_unit uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.org_unit_members where unit_id = p_unit and user_id = auth.uid())
      or exists (select 1 from public.org_units where id = p_unit and lead_user_id = auth.uid())
$$;

-- Who may change a unit's member list: structure managers, and the lead while the unit is live.
create or replace function public.can_edit_unit_members(p_unit uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.org_units u
    where u.id = p_unit
      and (public.has_perm(u.org_id, 'structure.manage')
           or (u.lead_user_id = auth.uid() and not u.is_archived and public.is_org_member(u.org_id)))
  )
$$;

revoke all on function public.shares_org_with(uuid), public.is_unit_member(uuid),
  public.can_edit_unit_members(uuid) from public, anon;
grant execute on function public.shares_org_with(uuid), public.is_unit_member(uuid),
  public.can_edit_unit_members(uuid) to authenticated, service_role;

-- Rows written straight from the client are normalised and kept inside one company.
create or replace function public.org_units_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_cursor uuid;
  v_depth integer := 0;
begin
  new.name := btrim(new.name);
  new.description := nullif(btrim(new.description), '');
  if char_length(new.name) < 2 or char_length(new.name) > 80 then
    raise exception 'El nombre debe tener entre 2 y 80 caracteres.';
  end if;
  if tg_op = 'UPDATE' and new.org_id <> old.org_id then
    raise exception 'Una unidad no puede cambiar de empresa.';
  end if;
  if new.parent_id is not null then
    if not exists (select 1 from public.org_units where id = new.parent_id and org_id = new.org_id) then
      raise exception 'La unidad superior no pertenece a esta empresa.';
    end if;
    -- A unit under its own descendant would vanish from the tree.
    v_cursor := new.parent_id;
    while v_cursor is not null and v_depth < 1000 loop
      if v_cursor = new.id then
        raise exception 'Una unidad no puede depender de sí misma ni de sus subunidades.';
      end if;
      select parent_id into v_cursor from public.org_units where id = v_cursor;
      v_depth := v_depth + 1;
    end loop;
  end if;
  if new.lead_user_id is not null
     and (tg_op = 'INSERT' or new.lead_user_id is distinct from old.lead_user_id)
     and not exists (select 1 from public.memberships
                     where org_id = new.org_id and user_id = new.lead_user_id and status = 'active') then
    raise exception 'El responsable debe ser una persona activa de la empresa.';
  end if;
  return new;
end
$$;
create trigger org_units_check before insert or update on public.org_units
  for each row execute function public.org_units_check();

create or replace function public.org_unit_members_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  select org_id into new.org_id from public.org_units where id = new.unit_id;
  if not exists (select 1 from public.memberships
                 where org_id = new.org_id and user_id = new.user_id and status = 'active') then
    raise exception 'Sólo se pueden añadir personas activas de la empresa.';
  end if;
  return new;
end
$$;
create trigger org_unit_members_check before insert on public.org_unit_members
  for each row execute function public.org_unit_members_check();

create or replace function public.job_titles_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_cursor uuid;
  v_depth integer := 0;
begin
  new.name := btrim(new.name);
  if char_length(new.name) < 2 or char_length(new.name) > 80 then
    raise exception 'El cargo debe tener entre 2 y 80 caracteres.';
  end if;
  if tg_op = 'UPDATE' and new.org_id <> old.org_id then
    raise exception 'Un cargo no puede cambiar de empresa.';
  end if;
  if new.reports_to_id is not null then
    if not exists (select 1 from public.job_titles where id = new.reports_to_id and org_id = new.org_id) then
      raise exception 'El cargo superior no pertenece a esta empresa.';
    end if;
    v_cursor := new.reports_to_id;
    while v_cursor is not null and v_depth < 1000 loop
      if v_cursor = new.id then
        raise exception 'Un cargo no puede reportar a sí mismo ni a sus subordinados.';
      end if;
      select reports_to_id into v_cursor from public.job_titles where id = v_cursor;
      v_depth := v_depth + 1;
    end loop;
  end if;
  return new;
end
$$;
create trigger job_titles_check before insert or update on public.job_titles
  for each row execute function public.job_titles_check();

-- The phone row follows its membership, whatever the client sends alongside.
create or replace function public.member_contacts_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  select org_id, user_id into new.org_id, new.user_id
  from public.memberships where id = new.membership_id;
  new.work_phone := nullif(btrim(new.work_phone), '');
  new.updated_at := now();
  return new;
end
$$;
create trigger member_contacts_check before insert or update on public.member_contacts
  for each row execute function public.member_contacts_check();

-- Someone who leaves a company leaves its units too.
create or replace function public.memberships_cleanup_units() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  delete from public.org_unit_members where org_id = old.org_id and user_id = old.user_id;
  update public.org_units set lead_user_id = null where org_id = old.org_id and lead_user_id = old.user_id;
  return old;
end
$$;
create trigger memberships_cleanup_units after delete on public.memberships
  for each row execute function public.memberships_cleanup_units();

revoke all on function public.org_units_check(), public.org_unit_members_check(),
  public.job_titles_check(), public.member_contacts_check(), public.memberships_cleanup_units()
  from public, anon, authenticated;

-- Row security.
alter table public.job_titles enable row level security;
alter table public.org_units enable row level security;
alter table public.org_unit_members enable row level security;
alter table public.member_contacts enable row level security;

create policy "job_titles: members read" on public.job_titles
  for select to authenticated
  using (public.is_org_member(org_id) or public.is_platform_admin());
create policy "job_titles: structure managers add" on public.job_titles
  for insert to authenticated
  with check (public.has_perm(org_id, 'structure.manage'));
create policy "job_titles: structure managers edit" on public.job_titles
  for update to authenticated
  using (public.has_perm(org_id, 'structure.manage'))
  with check (public.has_perm(org_id, 'structure.manage'));
create policy "job_titles: structure managers delete" on public.job_titles
  for delete to authenticated
  using (public.has_perm(org_id, 'structure.manage'));

create policy "org_units: members read" on public.org_units
  for select to authenticated
  using (public.is_org_member(org_id) or public.is_platform_admin());
create policy "org_units: structure managers add" on public.org_units
  for insert to authenticated
  with check (public.has_perm(org_id, 'structure.manage'));
create policy "org_units: structure managers edit" on public.org_units
  for update to authenticated
  using (public.has_perm(org_id, 'structure.manage'))
  with check (public.has_perm(org_id, 'structure.manage'));
create policy "org_units: structure managers delete" on public.org_units
  for delete to authenticated
  using (public.has_perm(org_id, 'structure.manage'));

create policy "org_unit_members: members read" on public.org_unit_members
  for select to authenticated
  using (public.is_org_member(org_id) or public.is_platform_admin());
create policy "org_unit_members: managers and leads add" on public.org_unit_members
  for insert to authenticated
  with check (public.can_edit_unit_members(unit_id));
create policy "org_unit_members: managers and leads remove" on public.org_unit_members
  for delete to authenticated
  using (public.can_edit_unit_members(unit_id));

-- A work phone is seen by its owner and, when they chose to show it, by colleagues.
create policy "member_contacts: own and shown" on public.member_contacts
  for select to authenticated
  using (user_id = (select auth.uid())
         or (public.is_org_member(org_id)
             and exists (select 1 from public.memberships m
                         where m.id = membership_id and m.show_phone)));
create policy "member_contacts: own insert" on public.member_contacts
  for insert to authenticated
  with check (exists (select 1 from public.memberships m
                      where m.id = membership_id and m.user_id = (select auth.uid())));
create policy "member_contacts: own update" on public.member_contacts
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (exists (select 1 from public.memberships m
                      where m.id = membership_id and m.user_id = (select auth.uid())));

-- Colleagues see each other's profile (the roster, avatars, presence).
create policy "profiles: colleagues read" on public.profiles
  for select to authenticated
  using (public.shares_org_with(id) or public.is_platform_admin());

revoke all on public.job_titles, public.org_units, public.org_unit_members, public.member_contacts
  from anon;
revoke insert, update, delete, truncate on public.job_titles, public.org_units,
  public.org_unit_members, public.member_contacts from authenticated;
grant insert (org_id, name, reports_to_id) on public.job_titles to authenticated;
grant update (name, reports_to_id) on public.job_titles to authenticated;
grant delete on public.job_titles to authenticated;
grant insert (id, org_id, name, kind, parent_id, lead_user_id, description, color, icon)
  on public.org_units to authenticated;
grant update (name, kind, parent_id, lead_user_id, description, color, icon, is_archived)
  on public.org_units to authenticated;
grant delete on public.org_units to authenticated;
grant insert (unit_id, user_id, org_id) on public.org_unit_members to authenticated;
grant delete on public.org_unit_members to authenticated;
-- An upsert sets every column it sends; the trigger above decides org and user anyway.
grant insert (membership_id, org_id, user_id, work_phone, updated_at),
  update (membership_id, org_id, user_id, work_phone, updated_at)
  on public.member_contacts to authenticated;

-- Private company channels: the roster feed and presence (`people:`, `org:`) and the
-- structure feed, for the company's active members only. Read = receive, insert = send
-- broadcasts or publish presence.
create policy "realtime: company channels read" on realtime.messages
  for select to authenticated
  using (split_part(realtime.topic(), ':', 1) in ('org', 'people', 'structure')
         and public.is_org_member(public.try_uuid(split_part(realtime.topic(), ':', 2))));
create policy "realtime: company channels write" on realtime.messages
  for insert to authenticated
  with check (split_part(realtime.topic(), ':', 1) in ('org', 'people', 'structure')
              and extension in ('broadcast', 'presence')
              and public.is_org_member(public.try_uuid(split_part(realtime.topic(), ':', 2))));

alter publication supabase_realtime add table public.profiles, public.org_units,
  public.org_unit_members, public.job_titles;
