-- Creating a company and joining one through an invitation.

create table public.invitations (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  email text not null check (email ~* '^[^@\s]+@[^@\s]+\.[^@\s]+$'),
  role_id uuid not null references public.roles (id) on delete cascade,
  job_title_id uuid,
  unit_id uuid,
  -- Only the SHA-256 of the token is kept; the token itself is shown once.
  token_hash text not null unique,
  status text not null default 'pending'
    check (status in ('pending', 'accepted', 'revoked')),
  invited_by uuid references auth.users (id) on delete set null,
  accepted_by uuid references auth.users (id) on delete set null,
  accepted_at timestamptz,
  expires_at timestamptz not null default now() + interval '14 days',
  created_at timestamptz not null default now()
);
create index invitations_org_idx on public.invitations (org_id, status);
create index invitations_email_idx on public.invitations (lower(email)) where status = 'pending';

alter table public.invitations enable row level security;
create policy "invitations: managers read" on public.invitations
  for select to authenticated
  using (public.has_perm(org_id, 'members.manage'));
revoke all on public.invitations from anon;
revoke insert, update, delete, truncate on public.invitations from authenticated;
-- The hash never leaves the database.
revoke select on public.invitations from authenticated;
grant select (id, org_id, email, role_id, job_title_id, unit_id, status, invited_by,
  accepted_at, expires_at, created_at) on public.invitations to authenticated;

create or replace function public.hash_invite_token(p_token text) returns text
language sql immutable set search_path = ''
as $$ select encode(extensions.digest(convert_to(p_token, 'UTF8'), 'sha256'), 'hex') $$;

create or replace function public.create_organization(
  p_legal_name text, p_trade_name text, p_slug text, p_tax_id text default null,
  p_timezone text default null, p_contact_email text default null,
  p_contact_phone text default null, p_country text default null
) returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_org uuid;
  v_owner uuid;
  v_admin uuid;
  v_worker uuid;
begin
  if v_user is null then
    raise exception 'Debes iniciar sesión para registrar una empresa.' using errcode = '42501';
  end if;
  if char_length(btrim(coalesce(p_trade_name, ''))) < 2 then
    raise exception 'El nombre comercial debe tener al menos 2 caracteres.';
  end if;
  if char_length(btrim(coalesce(p_legal_name, ''))) < 2 then
    raise exception 'La razón social debe tener al menos 2 caracteres.';
  end if;
  if p_slug is null or p_slug !~ '^[a-z0-9]([a-z0-9-]*[a-z0-9])?$'
     or char_length(p_slug) not between 3 and 48 then
    raise exception 'El identificador debe tener entre 3 y 48 caracteres: letras minúsculas, números y guiones.';
  end if;
  if p_timezone is not null and not exists (select 1 from pg_catalog.pg_timezone_names where name = p_timezone) then
    raise exception 'La zona horaria no es válida.';
  end if;

  -- A taken slug raises the unique violation on organizations_slug_key.
  insert into public.organizations (slug, trade_name, legal_name, tax_id, timezone,
                                    contact_email, contact_phone, country, created_by)
  values (p_slug, p_trade_name, p_legal_name, nullif(btrim(p_tax_id), ''),
          coalesce(nullif(p_timezone, ''), 'America/Santiago'),
          nullif(btrim(p_contact_email), ''), nullif(btrim(p_contact_phone), ''),
          nullif(btrim(p_country), ''), v_user)
  returning id into v_org;

  insert into public.roles (org_id, key, name, description, rank, is_system) values
    (v_org, 'owner', 'Propietario', 'Dueño de la empresa; tiene todos los permisos.', 100, true)
    returning id into v_owner;
  insert into public.roles (org_id, key, name, description, rank, is_system) values
    (v_org, 'admin', 'Administrador', 'Gestiona personas, estructura y configuración.', 80, true)
    returning id into v_admin;
  insert into public.roles (org_id, key, name, description, rank, is_system) values
    (v_org, 'worker', 'Colaborador', 'Rol por defecto de quienes se incorporan.', 20, true)
    returning id into v_worker;
  insert into public.roles (org_id, key, name, description, rank, is_system) values
    (v_org, 'guest', 'Invitado', 'Acceso limitado para personas externas.', 5, true);

  insert into public.role_permissions (role_id, org_id, permission_key)
  select v_admin, v_org, key from public.permissions;
  insert into public.role_permissions (role_id, org_id, permission_key)
  select v_worker, v_org, k from unnest(array['channels.create', 'meetings.create']) as k;

  insert into public.memberships (org_id, user_id, role_id) values (v_org, v_user, v_owner);
  update public.profiles set last_org_id = v_org where id = v_user;
  return v_org;
end
$$;

create or replace function public.my_pending_invitations()
returns table (id uuid, org_name text, role_name text, invited_by_name text,
               expires_at timestamptz)
language sql stable security definer set search_path = ''
as $$
  select i.id, o.trade_name, r.name, p.full_name, i.expires_at
  from public.invitations i
  join public.organizations o on o.id = i.org_id
  join public.roles r on r.id = i.role_id
  left join public.profiles p on p.id = i.invited_by
  where i.status = 'pending' and i.expires_at > now()
    and lower(i.email) = lower((select u.email from auth.users u where u.id = auth.uid()))
    and not exists (select 1 from public.memberships m
                    where m.org_id = i.org_id and m.user_id = auth.uid())
  order by i.created_at desc
$$;

create or replace function public.accept_invitation(p_invitation uuid default null,
                                                    p_token text default null)
returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_email text;
  v_inv public.invitations;
  v_max integer;
  v_active integer;
begin
  if v_user is null then
    raise exception 'Inicia sesión para aceptar la invitación.' using errcode = '42501';
  end if;
  select email into v_email from auth.users where id = v_user;

  if p_invitation is not null then
    select * into v_inv from public.invitations where id = p_invitation for update;
  elsif nullif(btrim(p_token), '') is not null then
    select * into v_inv from public.invitations
      where token_hash = public.hash_invite_token(btrim(p_token)) for update;
  end if;

  if v_inv.id is null then
    raise exception 'La invitación no existe. Revisa el código o el enlace.';
  end if;
  if lower(v_inv.email) <> lower(v_email) then
    raise exception 'Esta invitación es para otra dirección de correo.';
  end if;
  if v_inv.status = 'revoked' then
    raise exception 'La invitación fue revocada.';
  end if;
  if v_inv.status = 'accepted' then
    if exists (select 1 from public.memberships where org_id = v_inv.org_id and user_id = v_user) then
      return v_inv.org_id; -- opening the same link twice leaves the user in the company
    end if;
    raise exception 'La invitación ya fue usada.';
  end if;
  if v_inv.expires_at <= now() then
    raise exception 'La invitación expiró. Pide una nueva.';
  end if;

  if exists (select 1 from public.memberships where org_id = v_inv.org_id and user_id = v_user) then
    update public.invitations set status = 'accepted', accepted_by = v_user, accepted_at = now()
      where id = v_inv.id;
    return v_inv.org_id;
  end if;

  select p.max_members into v_max
  from public.organizations o join public.plans p on p.id = o.plan_id
  where o.id = v_inv.org_id;
  if v_max is not null then
    select count(*) into v_active from public.memberships
      where org_id = v_inv.org_id and status = 'active';
    if v_active >= v_max then
      raise exception 'La empresa alcanzó el máximo de personas de su plan.';
    end if;
  end if;

  insert into public.memberships (org_id, user_id, role_id, job_title_id, primary_unit_id)
  values (v_inv.org_id, v_user, v_inv.role_id, v_inv.job_title_id, v_inv.unit_id);
  update public.invitations set status = 'accepted', accepted_by = v_user, accepted_at = now()
    where id = v_inv.id;
  return v_inv.org_id;
end
$$;

create or replace function public.create_invitation(p_org uuid, p_email text, p_role uuid,
                                                    p_job_title uuid default null,
                                                    p_unit uuid default null)
returns table (id uuid, token text)
language plpgsql security definer set search_path = ''
as $$
declare
  v_token text := encode(extensions.gen_random_bytes(24), 'hex');
  v_mine public.roles := public.my_role(p_org);
  v_role public.roles;
  v_days integer;
  v_id uuid;
begin
  if not public.has_perm(p_org, 'members.manage') then
    raise exception 'No tienes permiso para invitar personas.' using errcode = '42501';
  end if;
  select * into v_role from public.roles r where r.id = p_role and r.org_id = p_org;
  if v_role.id is null then
    raise exception 'El rol no pertenece a esta empresa.';
  end if;
  if v_mine.rank < 100 and v_role.rank >= v_mine.rank then
    raise exception 'Sólo puedes invitar con un rol inferior al tuyo.' using errcode = '42501';
  end if;
  select coalesce((o.settings ->> 'invite_expiry_days')::int, 14) into v_days
    from public.organizations o where o.id = p_org;
  insert into public.invitations (org_id, email, role_id, job_title_id, unit_id, token_hash,
                                  invited_by, expires_at)
  values (p_org, lower(btrim(p_email)), p_role, p_job_title, p_unit,
          public.hash_invite_token(v_token), auth.uid(), now() + make_interval(days => v_days))
  returning invitations.id into v_id;
  return query select v_id, v_token;
end
$$;

revoke all on function public.create_organization(text, text, text, text, text, text, text, text),
  public.my_pending_invitations(), public.accept_invitation(uuid, text),
  public.create_invitation(uuid, text, uuid, uuid, uuid), public.hash_invite_token(text)
  from public, anon;
grant execute on function public.create_organization(text, text, text, text, text, text, text, text),
  public.my_pending_invitations(), public.accept_invitation(uuid, text),
  public.create_invitation(uuid, text, uuid, uuid, uuid) to authenticated;
