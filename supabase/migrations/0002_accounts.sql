-- Companies, their roles and permission keys, memberships and the platform's own staff.

create table public.plans (
  id text primary key,
  name text not null check (char_length(btrim(name)) between 1 and 80),
  max_members integer check (max_members is null or max_members > 0),
  is_active boolean not null default true,
  created_at timestamptz not null default now()
);
insert into public.plans (id, name, max_members) values ('ilimitado', 'Ilimitado', null)
  on conflict (id) do nothing;

create table public.organizations (
  id uuid primary key default gen_random_uuid(),
  slug text not null unique
    check (char_length(slug) between 3 and 48 and slug ~ '^[a-z0-9]([a-z0-9-]*[a-z0-9])?$'),
  trade_name text not null check (char_length(btrim(trade_name)) between 2 and 120),
  legal_name text not null check (char_length(btrim(legal_name)) between 2 and 200),
  tax_id text check (char_length(tax_id) <= 40),
  country text check (char_length(country) <= 60),
  contact_email text check (contact_email is null or contact_email ~* '^[^@\s]+@[^@\s]+\.[^@\s]+$'),
  contact_phone text check (char_length(contact_phone) <= 40),
  address text check (char_length(address) <= 240),
  timezone text not null default 'America/Santiago',
  logo_path text,
  settings jsonb not null default '{}'::jsonb,
  status text not null default 'active' check (status in ('active', 'suspended')),
  suspended_reason text,
  plan_id text not null default 'ilimitado' references public.plans (id),
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create trigger organizations_updated_at before update on public.organizations
  for each row execute function public.set_updated_at();

create table public.roles (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  key text,
  name text not null check (char_length(btrim(name)) between 1 and 60),
  description text check (char_length(description) <= 200),
  rank integer not null check (rank between 1 and 1000),
  is_system boolean not null default false,
  created_at timestamptz not null default now(),
  unique (org_id, key)
);
create index roles_org_idx on public.roles (org_id);

create table public.permissions (
  key text primary key,
  category text not null,
  description text not null
);

insert into public.permissions (key, category, description) values
  ('org.manage', 'organizacion', 'Editar los datos y la configuración de la empresa'),
  ('structure.manage', 'organizacion', 'Crear y editar equipos, sus miembros y los cargos'),
  ('departments.view_all', 'organizacion', 'Ver los canales de todos los equipos'),
  ('members.manage', 'personas', 'Invitar, editar, suspender y quitar personas'),
  ('roles.manage', 'permisos', 'Crear, editar y eliminar roles'),
  ('channels.create', 'mensajeria', 'Crear canales públicos y privados'),
  ('channels.manage', 'mensajeria', 'Moderar cualquier conversación y crear canales de departamento'),
  ('meetings.create', 'reuniones', 'Iniciar y programar reuniones'),
  ('calendar.org_manage', 'calendario', 'Gestionar el calendario de la empresa'),
  ('files.manage', 'archivos', 'Administrar todos los espacios de archivos'),
  ('audit.view', 'seguridad', 'Consultar el registro de auditoría'),
  ('sessions.manage', 'seguridad', 'Ver y cerrar las sesiones de la empresa')
on conflict (key) do update set category = excluded.category, description = excluded.description;

create table public.role_permissions (
  role_id uuid not null references public.roles (id) on delete cascade,
  org_id uuid not null references public.organizations (id) on delete cascade,
  permission_key text not null references public.permissions (key) on delete cascade,
  primary key (role_id, permission_key)
);
create index role_permissions_org_idx on public.role_permissions (org_id);

create table public.memberships (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  role_id uuid not null references public.roles (id),
  job_title_id uuid,
  primary_unit_id uuid,
  manager_user_id uuid references auth.users (id) on delete set null,
  show_phone boolean not null default false,
  status text not null default 'active' check (status in ('active', 'suspended')),
  dashboard jsonb,
  joined_at timestamptz not null default now(),
  unique (org_id, user_id)
);
create index memberships_user_idx on public.memberships (user_id);
-- Deletions reach the member's own feed with the whole row (user_id included).
alter table public.memberships replica identity full;

create table public.platform_admins (
  user_id uuid primary key references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);

-- Access helpers for policies: security definer so policies do not recurse
-- through each other's row security.
create or replace function public.is_org_member(p_org uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.memberships m
    where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
  )
$$;

create or replace function public.is_platform_admin() returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.platform_admins where user_id = auth.uid())
$$;

create or replace function public.my_role(p_org uuid) returns public.roles
language sql stable security definer set search_path = ''
as $$
  select r.* from public.memberships m join public.roles r on r.id = m.role_id
  where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
$$;

create or replace function public.has_perm(p_org uuid, p_key text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.memberships m
    join public.roles r on r.id = m.role_id
    where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
      and (r.key = 'owner'
           or exists (select 1 from public.role_permissions rp
                      where rp.role_id = r.id and rp.permission_key = p_key))
  )
$$;

revoke all on function public.is_org_member(uuid), public.is_platform_admin(),
  public.my_role(uuid), public.has_perm(uuid, text) from public;
grant execute on function public.is_org_member(uuid), public.is_platform_admin(),
  public.my_role(uuid), public.has_perm(uuid, text) to authenticated, service_role;

alter table public.plans enable row level security;
alter table public.organizations enable row level security;
alter table public.roles enable row level security;
alter table public.permissions enable row level security;
alter table public.role_permissions enable row level security;
alter table public.memberships enable row level security;
alter table public.platform_admins enable row level security;

create policy "plans: read" on public.plans for select to authenticated using (true);

create policy "organizations: members and staff read" on public.organizations
  for select to authenticated
  using (public.is_org_member(id) or public.is_platform_admin());

create policy "roles: members read" on public.roles
  for select to authenticated
  using (public.is_org_member(org_id) or public.is_platform_admin());

create policy "permissions: read catalogue" on public.permissions
  for select to authenticated using (true);

create policy "role_permissions: members read" on public.role_permissions
  for select to authenticated
  using (public.is_org_member(org_id) or public.is_platform_admin());

create policy "memberships: own and colleagues" on public.memberships
  for select to authenticated
  using (user_id = (select auth.uid()) or public.is_org_member(org_id)
         or public.is_platform_admin());

create policy "memberships: own preferences" on public.memberships
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

create policy "platform_admins: own row, staff all" on public.platform_admins
  for select to authenticated
  using (user_id = (select auth.uid()) or public.is_platform_admin());

-- Writes go through RPCs that check ranks and permissions; members only edit
-- their own membership preferences directly.
revoke insert, update, delete, truncate on public.plans, public.organizations, public.roles,
  public.permissions, public.role_permissions, public.memberships, public.platform_admins
  from anon, authenticated;
grant update (show_phone, dashboard) on public.memberships to authenticated;
revoke all on public.plans, public.organizations, public.roles, public.permissions,
  public.role_permissions, public.memberships, public.platform_admins from anon;

alter publication supabase_realtime add table public.memberships;
