-- Company administration: the append-only audit log, people and invitations under the rank
-- rule, roles and their grants, sign-ins, company data and settings, and support requests.

-- ---------------------------------------------------------------------------------------------
-- Audit log
create table public.audit_logs (
  id bigint generated always as identity primary key,
  org_id uuid references public.organizations (id) on delete set null,
  scope text not null default 'org' check (scope in ('org', 'platform')),
  actor_id uuid,
  action text not null check (char_length(action) between 1 and 80),
  target_type text,
  target_id text,
  metadata jsonb not null default '{}'::jsonb check (jsonb_typeof(metadata) = 'object'),
  created_at timestamptz not null default now(),
  constraint audit_logs_actor_pfk foreign key (actor_id)
    references public.profiles (id) on delete set null
);
create index audit_logs_org_id_idx on public.audit_logs (org_id, id desc);
create index audit_logs_org_created_idx on public.audit_logs (org_id, created_at desc, id desc);
create index audit_logs_org_actor_idx on public.audit_logs (org_id, actor_id, id desc);
create index audit_logs_platform_idx on public.audit_logs (id desc) where scope = 'platform';

-- Nobody rewrites history. The one change let through is a referenced company or profile
-- going away (foreign-key "set null", which runs as a nested trigger), so deleting an
-- account is still possible.
create or replace function public.audit_logs_immutable() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if tg_op = 'UPDATE' and pg_catalog.pg_trigger_depth() > 1
     and (new.org_id is not distinct from old.org_id or new.org_id is null)
     and (new.actor_id is not distinct from old.actor_id or new.actor_id is null)
     and new.id = old.id and new.scope = old.scope and new.action = old.action
     and new.target_type is not distinct from old.target_type
     and new.target_id is not distinct from old.target_id
     and new.metadata = old.metadata and new.created_at = old.created_at then
    return new;
  end if;
  raise exception 'El registro de auditoría no se puede modificar.' using errcode = '42501';
end
$$;
create trigger audit_logs_immutable before update or delete on public.audit_logs
  for each row execute function public.audit_logs_immutable();
create trigger audit_logs_no_truncate before truncate on public.audit_logs
  for each statement execute function public.audit_logs_immutable();

-- The companies where the caller holds a key: the log's policy asks once per query, not once
-- per row, so deep or sparsely filtered pages stay cheap.
create or replace function public.orgs_with_perm(p_key text) returns setof uuid
language sql stable security definer set search_path = ''
as $$
  select m.org_id from public.memberships m join public.roles r on r.id = m.role_id
  where m.user_id = auth.uid() and m.status = 'active'
    and (r.key = 'owner'
         or exists (select 1 from public.role_permissions rp
                    where rp.role_id = r.id and rp.permission_key = p_key))
$$;
revoke all on function public.orgs_with_perm(text) from public, anon;
grant execute on function public.orgs_with_perm(text) to authenticated, service_role;

alter table public.audit_logs enable row level security;
create policy "audit_logs: company auditors and staff read" on public.audit_logs
  for select to authenticated
  using ((select public.is_platform_admin())
         or (scope = 'org' and org_id in (select public.orgs_with_perm('audit.view'))));
revoke all on public.audit_logs from public, anon, authenticated, service_role;
grant select on public.audit_logs to authenticated, service_role;

-- The actor is whoever the request runs as (null for the system).
create or replace function public.write_audit(p_org uuid, p_action text,
                                              p_target_type text default null,
                                              p_target_id text default null,
                                              p_metadata jsonb default '{}'::jsonb,
                                              p_scope text default 'org')
returns bigint
language plpgsql security definer set search_path = ''
as $$
declare
  v_actor uuid := auth.uid();
  v_id bigint;
begin
  if v_actor is not null and not exists (select 1 from public.profiles where id = v_actor) then
    v_actor := null;
  end if;
  insert into public.audit_logs (org_id, scope, actor_id, action, target_type, target_id, metadata)
  values (p_org, coalesce(p_scope, 'org'), v_actor, p_action, p_target_type, p_target_id,
          coalesce(p_metadata, '{}'::jsonb))
  returning id into v_id;
  return v_id;
end
$$;
revoke all on function public.write_audit(uuid, text, text, text, jsonb, text),
  public.audit_logs_immutable() from public, anon, authenticated;

-- ---------------------------------------------------------------------------------------------
-- Shared checks

-- Rank rule: owner level (100+) manages everyone, anyone else only lower ranks. False when
-- the caller is not an active member.
create or replace function public.may_manage_rank(p_org uuid, p_rank integer) returns boolean
language sql stable security definer set search_path = ''
as $$
  select case when r.id is null then false
              else r.rank >= 100 or p_rank < r.rank end
  from public.my_role(p_org) r
$$;

-- Plan limit of active people: true when one more would exceed it.
create or replace function public.org_at_member_limit(p_org uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce(
    (select p.max_members is not null
            and (select count(*) from public.memberships m
                 where m.org_id = p_org and m.status = 'active') >= p.max_members
     from public.organizations o join public.plans p on p.id = o.plan_id
     where o.id = p_org),
    false)
$$;

-- Empty or absent list: any domain.
create or replace function public.invite_domain_allowed(p_org uuid, p_email text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce(jsonb_array_length(d) = 0
                  or exists (select 1 from jsonb_array_elements_text(d) x
                             where lower(x) = lower(split_part(p_email, '@', 2))),
                  true)
  from (select case when jsonb_typeof(o.settings -> 'invite_domains') = 'array'
                    then o.settings -> 'invite_domains' end as d
        from public.organizations o where o.id = p_org) s
$$;

revoke all on function public.may_manage_rank(uuid, integer), public.org_at_member_limit(uuid),
  public.invite_domain_allowed(uuid, text) from public, anon, authenticated;
grant execute on function public.may_manage_rank(uuid, integer) to authenticated;

-- A company never loses its last active owner through anything done on someone's behalf
-- (every function a signed-in user or staff member calls). The service acting on its own
-- authority (no user in the request: operators, maintenance) is not held to it. A company
-- being deleted takes its memberships along and is let through.
create or replace function public.memberships_keep_owner() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if auth.uid() is null then
    return null;
  end if;
  if old.status <> 'active'
     or not exists (select 1 from public.roles where id = old.role_id and key = 'owner') then
    return null;
  end if;
  if tg_op = 'UPDATE' and new.status = 'active' and new.role_id = old.role_id then
    return null;
  end if;
  if not exists (select 1 from public.organizations where id = old.org_id) then
    return null;
  end if;
  -- Two owners demoting each other at once must not both succeed: the second one waits here
  -- and then sees the first one's change.
  perform pg_advisory_xact_lock(hashtextextended('korvi:owners:' || old.org_id::text, 0));
  if not exists (select 1 from public.memberships m join public.roles r on r.id = m.role_id
                 where m.org_id = old.org_id and m.status = 'active' and r.key = 'owner') then
    raise exception 'La empresa debe conservar al menos un propietario activo.' using errcode = '42501';
  end if;
  return null;
end
$$;
revoke all on function public.memberships_keep_owner() from public, anon, authenticated;
create constraint trigger memberships_keep_owner after update or delete on public.memberships
  deferrable initially immediate
  for each row execute function public.memberships_keep_owner();

-- ---------------------------------------------------------------------------------------------
-- Invitations

create or replace function public.create_invitation(p_org uuid, p_email text, p_role uuid,
                                                    p_job_title uuid default null,
                                                    p_unit uuid default null)
returns table (id uuid, token text)
language plpgsql security definer set search_path = ''
as $$
declare
  v_token text := encode(extensions.gen_random_bytes(24), 'hex');
  v_email text := lower(btrim(coalesce(p_email, '')));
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
  if v_role.key = 'owner' then
    raise exception 'No se puede invitar con el rol de propietario.' using errcode = '42501';
  end if;
  if not public.may_manage_rank(p_org, v_role.rank) then
    raise exception 'Sólo puedes invitar con un rol inferior al tuyo.' using errcode = '42501';
  end if;
  if v_email !~ '^[^@\s]+@[^@\s]+\.[^@\s]+$' then
    raise exception 'Correo no válido.';
  end if;
  if not public.invite_domain_allowed(p_org, v_email) then
    raise exception 'El dominio de ese correo no está permitido en esta empresa.';
  end if;
  if exists (select 1 from public.memberships m join auth.users u on u.id = m.user_id
             where m.org_id = p_org and lower(u.email) = v_email) then
    raise exception 'Esa persona ya pertenece a la empresa.';
  end if;
  if public.org_at_member_limit(p_org) then
    raise exception 'La empresa alcanzó el máximo de personas de su plan.';
  end if;
  if p_job_title is not null
     and not exists (select 1 from public.job_titles j where j.id = p_job_title and j.org_id = p_org) then
    raise exception 'El cargo no pertenece a esta empresa.';
  end if;
  if p_unit is not null
     and not exists (select 1 from public.org_units u
                     where u.id = p_unit and u.org_id = p_org and not u.is_archived) then
    raise exception 'La unidad no pertenece a esta empresa.';
  end if;
  select coalesce((o.settings ->> 'invite_expiry_days')::int, 14) into v_days
    from public.organizations o where o.id = p_org;
  insert into public.invitations (org_id, email, role_id, job_title_id, unit_id, token_hash,
                                  invited_by, expires_at)
  values (p_org, v_email, p_role, p_job_title, p_unit, public.hash_invite_token(v_token),
          auth.uid(), now() + make_interval(days => v_days))
  returning invitations.id into v_id;
  perform public.write_audit(p_org, 'invitation.created', 'invitation', v_id::text,
                             jsonb_build_object('email', v_email, 'role', v_role.name));
  return query select v_id, v_token;
end
$$;

create or replace function public.revoke_invitation(p_invitation uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_inv public.invitations;
begin
  select * into v_inv from public.invitations where id = p_invitation for update;
  if v_inv.id is null or not public.has_perm(v_inv.org_id, 'members.manage') then
    raise exception 'No tienes permiso para invitar personas.' using errcode = '42501';
  end if;
  if v_inv.status <> 'pending' then
    raise exception 'La invitación ya no está pendiente.';
  end if;
  update public.invitations set status = 'revoked' where id = v_inv.id;
  perform public.write_audit(v_inv.org_id, 'invitation.revoked', 'invitation', v_inv.id::text,
                             jsonb_build_object('email', v_inv.email));
end
$$;

create or replace function public.accept_invitation(p_invitation uuid default null,
                                                    p_token text default null)
returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_email text;
  v_confirmed boolean;
  v_inv public.invitations;
begin
  if v_user is null then
    raise exception 'Inicia sesión para aceptar la invitación.' using errcode = '42501';
  end if;
  select email, email_confirmed_at is not null into v_email, v_confirmed
  from auth.users where id = v_user;

  if p_invitation is not null then
    select * into v_inv from public.invitations where id = p_invitation for update;
  elsif nullif(btrim(p_token), '') is not null then
    select * into v_inv from public.invitations
      where token_hash = public.hash_invite_token(btrim(p_token)) for update;
  end if;

  if v_inv.id is null then
    raise exception 'La invitación no existe. Revisa el código o el enlace.';
  end if;
  -- Same answer for another address and for an unconfirmed one: nothing to learn here.
  if v_email is null or not coalesce(v_confirmed, false) or lower(v_inv.email) <> lower(v_email) then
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

  -- The company's rules may have tightened since the invitation was sent.
  if not public.invite_domain_allowed(v_inv.org_id, v_inv.email) then
    raise exception 'El dominio de ese correo no está permitido en esta empresa.';
  end if;
  -- Two acceptances racing for the last seat must not both get it.
  perform 1 from public.organizations where id = v_inv.org_id for update;
  if public.org_at_member_limit(v_inv.org_id) then
    raise exception 'La empresa alcanzó el máximo de personas de su plan.';
  end if;

  insert into public.memberships (org_id, user_id, role_id, job_title_id, primary_unit_id)
  values (v_inv.org_id, v_user, v_inv.role_id, v_inv.job_title_id, v_inv.unit_id);
  update public.invitations set status = 'accepted', accepted_by = v_user, accepted_at = now()
    where id = v_inv.id;
  perform public.write_audit(v_inv.org_id, 'invitation.accepted', 'invitation', v_inv.id::text,
                             jsonb_build_object('email', v_inv.email));
  return v_inv.org_id;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Members

-- The membership to manage, locked, after the access checks shared by its functions.
create or replace function public.managed_membership(p_membership uuid) returns public.memberships
language plpgsql security definer set search_path = ''
as $$
declare
  v_m public.memberships;
  v_rank integer;
begin
  select * into v_m from public.memberships where id = p_membership for update;
  if v_m.id is null or not public.has_perm(v_m.org_id, 'members.manage') then
    raise exception 'No tienes permiso para administrar personas.' using errcode = '42501';
  end if;
  if v_m.user_id = auth.uid() then
    raise exception 'No puedes modificar tu propia membresía.' using errcode = '42501';
  end if;
  select rank into v_rank from public.roles where id = v_m.role_id;
  if not public.may_manage_rank(v_m.org_id, v_rank) then
    raise exception 'Sólo puedes administrar a personas con un rol inferior al tuyo.'
      using errcode = '42501';
  end if;
  return v_m;
end
$$;
revoke all on function public.managed_membership(uuid) from public, anon, authenticated;

create or replace function public.update_member(p_membership uuid, p_role uuid default null,
                                                p_job_title uuid default null,
                                                p_unit uuid default null,
                                                p_manager uuid default null,
                                                p_clear_job_title boolean default false,
                                                p_clear_unit boolean default false,
                                                p_clear_manager boolean default false,
                                                p_status text default null)
returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_m public.memberships := public.managed_membership(p_membership);
  v_new public.memberships;
  v_role public.roles;
  v_fields text[] := '{}';
  v_meta jsonb;
begin
  v_new := v_m;
  if p_role is not null and p_role <> v_m.role_id then
    select * into v_role from public.roles where id = p_role and org_id = v_m.org_id;
    if v_role.id is null then
      raise exception 'El rol no pertenece a esta empresa.';
    end if;
    if not public.may_manage_rank(v_m.org_id, v_role.rank) then
      raise exception 'Sólo puedes asignar roles de rango inferior al tuyo.' using errcode = '42501';
    end if;
    v_new.role_id := p_role;
  end if;
  if coalesce(p_clear_job_title, false) then
    v_new.job_title_id := null;
  elsif p_job_title is not null then
    v_new.job_title_id := p_job_title;
  end if;
  if coalesce(p_clear_unit, false) then
    v_new.primary_unit_id := null;
  elsif p_unit is not null then
    v_new.primary_unit_id := p_unit;
  end if;
  if coalesce(p_clear_manager, false) then
    v_new.manager_user_id := null;
  elsif p_manager is not null then
    v_new.manager_user_id := p_manager;
  end if;
  if p_status is not null then
    if p_status not in ('active', 'suspended') then
      raise exception 'Estado no válido.';
    end if;
    v_new.status := p_status;
    if p_status = 'active' and v_m.status <> 'active' then
      perform 1 from public.organizations where id = v_m.org_id for update;
      if public.org_at_member_limit(v_m.org_id) then
        raise exception 'La empresa alcanzó el máximo de personas de su plan.';
      end if;
    end if;
  end if;

  if v_new.role_id <> v_m.role_id then v_fields := v_fields || 'rol'::text; end if;
  if v_new.job_title_id is distinct from v_m.job_title_id then v_fields := v_fields || 'cargo'::text; end if;
  if v_new.primary_unit_id is distinct from v_m.primary_unit_id then v_fields := v_fields || 'unidad'::text; end if;
  if v_new.manager_user_id is distinct from v_m.manager_user_id then v_fields := v_fields || 'reporta a'::text; end if;
  if v_new.status <> v_m.status then v_fields := v_fields || 'estado'::text; end if;
  if cardinality(v_fields) = 0 then
    return;
  end if;

  update public.memberships
  set role_id = v_new.role_id, job_title_id = v_new.job_title_id,
      primary_unit_id = v_new.primary_unit_id, manager_user_id = v_new.manager_user_id,
      status = v_new.status
  where id = v_m.id;

  select jsonb_build_object('name', p.full_name, 'email', p.email, 'fields', to_jsonb(v_fields))
    into v_meta from public.profiles p where p.id = v_m.user_id;
  v_meta := coalesce(v_meta, jsonb_build_object('fields', to_jsonb(v_fields)));
  if v_new.status <> v_m.status then
    v_meta := v_meta || jsonb_build_object('status', v_new.status);
  end if;
  perform public.write_audit(v_m.org_id, 'member.updated', 'membership', v_m.id::text,
                             v_meta || jsonb_build_object('user_id', v_m.user_id));
end
$$;

create or replace function public.remove_member(p_membership uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_m public.memberships := public.managed_membership(p_membership);
  v_meta jsonb;
begin
  select jsonb_build_object('name', p.full_name, 'email', p.email)
    into v_meta from public.profiles p where p.id = v_m.user_id;
  delete from public.memberships where id = v_m.id;
  -- Units go with the existing membership trigger; conversations and reporting lines here.
  -- Messages stay with their conversations.
  delete from public.conversation_members where org_id = v_m.org_id and user_id = v_m.user_id;
  update public.memberships set manager_user_id = null
    where org_id = v_m.org_id and manager_user_id = v_m.user_id;
  perform public.write_audit(v_m.org_id, 'member.removed', 'membership', v_m.id::text,
                             coalesce(v_meta, '{}'::jsonb) || jsonb_build_object('user_id', v_m.user_id));
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Roles

create or replace function public.upsert_role(p_org uuid, p_role uuid default null,
                                              p_name text default null,
                                              p_rank integer default null,
                                              p_permissions text[] default '{}',
                                              p_description text default null)
returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_role public.roles;
  v_name text := btrim(coalesce(p_name, ''));
  v_desc text := nullif(btrim(coalesce(p_description, '')), '');
  v_keys text[];
  v_old text[] := '{}';
  v_changed text[];
  v_unknown text;
  v_id uuid;
begin
  if not public.has_perm(p_org, 'roles.manage') then
    raise exception 'No tienes permiso para administrar roles.' using errcode = '42501';
  end if;
  if p_role is not null then
    select * into v_role from public.roles where id = p_role for update;
    if v_role.id is null or v_role.org_id <> p_org then
      raise exception 'El rol no pertenece a esta empresa.';
    end if;
    if v_role.key = 'owner' then
      raise exception 'El rol de propietario no se puede editar.' using errcode = '42501';
    end if;
    if not public.may_manage_rank(p_org, v_role.rank) then
      raise exception 'Sólo puedes administrar roles de rango inferior al tuyo.' using errcode = '42501';
    end if;
    select coalesce(array_agg(permission_key), '{}') into v_old
      from public.role_permissions where role_id = v_role.id;
  end if;
  if char_length(v_name) < 2 then
    raise exception 'El nombre debe tener al menos 2 caracteres.';
  end if;
  if char_length(v_name) > 60 or char_length(v_desc) > 200 then
    raise exception 'Algún valor está fuera del rango permitido.' using errcode = '23514';
  end if;
  if v_role.is_system then
    if p_rank is not null and p_rank <> v_role.rank then
      raise exception 'El rango de un rol de sistema no se puede cambiar.';
    end if;
  else
    if p_rank is null or p_rank not between 1 and 99 then
      raise exception 'Algún valor está fuera del rango permitido.' using errcode = '23514';
    end if;
    if not public.may_manage_rank(p_org, p_rank) then
      raise exception 'Sólo puedes administrar roles de rango inferior al tuyo.' using errcode = '42501';
    end if;
  end if;

  select coalesce(array_agg(distinct k), '{}') into v_keys
    from unnest(coalesce(p_permissions, '{}')) k where k is not null;
  select k into v_unknown from unnest(v_keys) k
    where not exists (select 1 from public.permissions p where p.key = k) limit 1;
  if v_unknown is not null then
    raise exception 'Permiso desconocido: %.', v_unknown;
  end if;
  -- Only keys whose state changes need to be the saver's own; the rest keep what they had.
  select coalesce(array_agg(k), '{}') into v_changed from (
    (select unnest(v_keys) except select unnest(v_old))
    union (select unnest(v_old) except select unnest(v_keys))) c(k);
  if exists (select 1 from unnest(v_changed) k where not public.has_perm(p_org, k)) then
    raise exception 'No puedes otorgar un permiso que no tienes.' using errcode = '42501';
  end if;

  if v_role.id is null then
    insert into public.roles (org_id, name, description, rank)
    values (p_org, v_name, v_desc, p_rank) returning id into v_id;
  else
    v_id := v_role.id;
    update public.roles set name = v_name, description = v_desc,
      rank = case when is_system then rank else p_rank end
    where id = v_id;
  end if;
  delete from public.role_permissions where role_id = v_id and permission_key <> all (v_keys);
  insert into public.role_permissions (role_id, org_id, permission_key)
  select v_id, p_org, k from unnest(v_keys) k
  on conflict do nothing;
  perform public.write_audit(p_org, 'role.saved', 'role', v_id::text,
                             jsonb_build_object('name', v_name, 'created', v_role.id is null));
  return v_id;
end
$$;

create or replace function public.delete_role(p_role uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_role public.roles;
begin
  select * into v_role from public.roles where id = p_role for update;
  if v_role.id is null or not public.has_perm(v_role.org_id, 'roles.manage') then
    raise exception 'No tienes permiso para administrar roles.' using errcode = '42501';
  end if;
  if v_role.key = 'owner' then
    raise exception 'El rol de propietario no se puede editar.' using errcode = '42501';
  end if;
  if v_role.is_system then
    raise exception 'Los roles de sistema no se pueden eliminar.';
  end if;
  if not public.may_manage_rank(v_role.org_id, v_role.rank) then
    raise exception 'Sólo puedes administrar roles de rango inferior al tuyo.' using errcode = '42501';
  end if;
  if exists (select 1 from public.memberships where role_id = v_role.id) then
    raise exception 'No se puede eliminar un rol asignado a personas.';
  end if;
  if exists (select 1 from public.invitations where role_id = v_role.id and status = 'pending') then
    raise exception 'No se puede eliminar un rol con invitaciones pendientes.';
  end if;
  delete from public.roles where id = v_role.id;
  perform public.write_audit(v_role.org_id, 'role.deleted', 'role', v_role.id::text,
                             jsonb_build_object('name', v_role.name));
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Sign-ins

-- Sign-ins that can still renew: not past their end and holding a live refresh token.
create or replace function public.org_sessions(p_org uuid)
returns table (id uuid, user_id uuid, user_agent text, ip text, created_at timestamptz,
               last_active timestamptz)
language plpgsql stable security definer set search_path = ''
as $$
begin
  if not public.has_perm(p_org, 'sessions.manage') then
    raise exception 'No tienes permiso para ver las sesiones.' using errcode = '42501';
  end if;
  return query
  select s.id, s.user_id, s.user_agent, host(s.ip), s.created_at,
         greatest(s.created_at, s.updated_at) as last_active
  from auth.sessions s
  join public.memberships m on m.user_id = s.user_id and m.org_id = p_org
  where (s.not_after is null or s.not_after > now())
    and exists (select 1 from auth.refresh_tokens rt where rt.session_id = s.id and not rt.revoked)
  order by last_active desc, s.id;
end
$$;

-- Caller may close the sign-ins of p_user in p_org (own, or within the rank rule).
create or replace function public.check_session_manager(p_org uuid, p_user uuid) returns void
language plpgsql stable security definer set search_path = ''
as $$
declare
  v_rank integer;
begin
  select r.rank into v_rank from public.memberships m join public.roles r on r.id = m.role_id
    where m.org_id = p_org and m.user_id = p_user;
  if v_rank is null then
    raise exception 'La persona no pertenece a esta empresa.';
  end if;
  if p_user <> auth.uid() and not public.may_manage_rank(p_org, v_rank) then
    raise exception 'Sólo puedes administrar a personas con un rol inferior al tuyo.'
      using errcode = '42501';
  end if;
end
$$;
revoke all on function public.check_session_manager(uuid, uuid) from public, anon, authenticated;

create or replace function public.revoke_session(p_org uuid, p_session uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid;
  v_meta jsonb;
begin
  if not public.has_perm(p_org, 'sessions.manage') then
    raise exception 'No tienes permiso para cerrar sesiones.' using errcode = '42501';
  end if;
  select s.user_id into v_user from auth.sessions s
    where s.id = p_session
      and exists (select 1 from public.memberships m where m.org_id = p_org and m.user_id = s.user_id);
  if v_user is null then
    raise exception 'La sesión no existe o ya fue cerrada.';
  end if;
  perform public.check_session_manager(p_org, v_user);
  -- Refresh tokens go with their session; the next renewal finds nothing.
  delete from auth.sessions where id = p_session;
  select jsonb_build_object('name', p.full_name, 'user_id', v_user) into v_meta
    from public.profiles p where p.id = v_user;
  perform public.write_audit(p_org, 'session.revoked', 'session', p_session::text,
                             coalesce(v_meta, '{}'::jsonb));
end
$$;

create or replace function public.revoke_member_sessions(p_org uuid, p_user uuid) returns integer
language plpgsql security definer set search_path = ''
as $$
declare
  v_count integer;
begin
  if not public.has_perm(p_org, 'sessions.manage') and not public.has_perm(p_org, 'members.manage') then
    raise exception 'No tienes permiso para cerrar sesiones.' using errcode = '42501';
  end if;
  perform public.check_session_manager(p_org, p_user);
  delete from auth.sessions where user_id = p_user;
  get diagnostics v_count = row_count;
  perform public.write_audit(p_org, 'sessions.revoked', 'user', p_user::text,
                             jsonb_build_object('count', v_count));
  return v_count;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Company data and settings

-- Holders of org.manage edit the company's own data; status, plan and settings stay with
-- their functions.
grant update (legal_name, trade_name, tax_id, contact_email, contact_phone, address, country,
              timezone, logo_path) on public.organizations to authenticated;
create policy "organizations: managers edit" on public.organizations
  for update to authenticated
  using (public.has_perm(id, 'org.manage'))
  with check (public.has_perm(id, 'org.manage'));

create or replace function public.organizations_edit_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.timezone is distinct from old.timezone
     and not exists (select 1 from pg_catalog.pg_timezone_names where name = new.timezone) then
    raise exception 'La zona horaria no es válida.';
  end if;
  if new.logo_path is distinct from old.logo_path and new.logo_path is not null
     and (new.logo_path not like new.id::text || '/%' or new.logo_path like '%..%') then
    raise exception 'La ruta del logo no es válida.';
  end if;
  return new;
end
$$;
create trigger organizations_edit_check before update of timezone, logo_path
  on public.organizations
  for each row execute function public.organizations_edit_check();

create or replace function public.organizations_audit() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_fields text[] := '{}';
  c text;
begin
  if tg_op = 'INSERT' then
    perform public.write_audit(new.id, 'organization.created', 'organization', new.id::text,
                               jsonb_build_object('name', new.trade_name));
    return null;
  end if;
  foreach c in array array['legal_name', 'trade_name', 'tax_id', 'contact_email', 'contact_phone',
                           'address', 'country', 'timezone', 'logo_path'] loop
    if (to_jsonb(new) -> c) is distinct from (to_jsonb(old) -> c) then
      v_fields := v_fields || c;
    end if;
  end loop;
  if cardinality(v_fields) > 0 then
    perform public.write_audit(new.id, 'organization.updated', 'organization', new.id::text,
                               jsonb_build_object('fields', to_jsonb(v_fields)));
  end if;
  return null;
end
$$;
create trigger organizations_audit after insert or update on public.organizations
  for each row execute function public.organizations_audit();
revoke all on function public.organizations_edit_check(), public.organizations_audit()
  from public, anon, authenticated;

-- Any future writer of settings is held to the same bounds as the function below.
alter table public.organizations add constraint organizations_invite_expiry_days_check
  check (settings -> 'invite_expiry_days' is null
         or (jsonb_typeof(settings -> 'invite_expiry_days') = 'number'
             and (settings ->> 'invite_expiry_days')::numeric between 1 and 60
             and (settings ->> 'invite_expiry_days')::numeric
                 = trunc((settings ->> 'invite_expiry_days')::numeric)));

create or replace function public.update_org_settings(p_org uuid, p_settings jsonb) returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  v_patch jsonb := '{}'::jsonb;
  v_domains text[];
  v_bad text;
  v_days jsonb;
  v_result jsonb;
begin
  if not public.has_perm(p_org, 'org.manage') then
    raise exception 'No tienes permiso para cambiar la configuración de la empresa.'
      using errcode = '42501';
  end if;
  if p_settings is null or jsonb_typeof(p_settings) <> 'object' then
    raise exception 'Algún valor está fuera del rango permitido.' using errcode = '23514';
  end if;
  if p_settings ? 'invite_domains' then
    if jsonb_typeof(p_settings -> 'invite_domains') <> 'array'
       or exists (select 1 from jsonb_array_elements(p_settings -> 'invite_domains') e
                  where jsonb_typeof(e) <> 'string') then
      raise exception 'Algún valor está fuera del rango permitido.' using errcode = '23514';
    end if;
    select coalesce(array_agg(d order by n0), '{}') into v_domains from (
      select d, min(n) as n0 from (
        select regexp_replace(lower(btrim(x)), '^@', '') as d, n
        from jsonb_array_elements_text(p_settings -> 'invite_domains') with ordinality as t(x, n)) s
      where d <> '' group by d) u;
    select d into v_bad from unnest(v_domains) d
      where d !~ '^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$'
        or char_length(d) > 253
      limit 1;
    if v_bad is not null then
      raise exception 'Dominio no válido: %.', v_bad;
    end if;
    v_patch := v_patch || jsonb_build_object('invite_domains', to_jsonb(v_domains));
  end if;
  if p_settings ? 'invite_expiry_days' then
    v_days := p_settings -> 'invite_expiry_days';
    if jsonb_typeof(v_days) <> 'number' or (v_days #>> '{}')::numeric not between 1 and 60
       or (v_days #>> '{}')::numeric <> trunc((v_days #>> '{}')::numeric) then
      raise exception 'Algún valor está fuera del rango permitido.' using errcode = '23514';
    end if;
    v_patch := v_patch || jsonb_build_object('invite_expiry_days', (v_days #>> '{}')::numeric::int);
  end if;
  update public.organizations set settings = settings || v_patch where id = p_org
    returning settings into v_result;
  perform public.write_audit(p_org, 'settings.updated', 'organization', p_org::text,
                             jsonb_build_object('fields', (select coalesce(jsonb_agg(k order by k), '[]')
                                                           from jsonb_object_keys(v_patch) k)));
  return v_result;
end
$$;

create or replace function public.org_summary(p_org uuid) returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
begin
  if not public.is_org_member(p_org) then
    raise exception 'No perteneces a esta empresa.' using errcode = '42501';
  end if;
  return jsonb_build_object(
    'active_members', (select count(*) from public.memberships where org_id = p_org and status = 'active'),
    'suspended_members', (select count(*) from public.memberships
                          where org_id = p_org and status = 'suspended'),
    'pending_invitations', case when public.has_perm(p_org, 'members.manage') then
        (select count(*) from public.invitations
         where org_id = p_org and status = 'pending' and expires_at > now()) end,
    'open_support', (select count(*) from public.support_tickets
                     where org_id = p_org and status in ('open', 'in_progress')),
    'storage_used', public.org_storage_used(p_org),
    'storage_quota', (select org_quota_bytes from public.storage_settings where id));
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Support requests

create table public.support_tickets (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  subject text not null check (char_length(subject) between 3 and 200),
  status text not null default 'open' check (status in ('open', 'in_progress', 'resolved', 'closed')),
  priority text not null default 'normal' check (priority in ('low', 'normal', 'high', 'urgent')),
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index support_tickets_org_idx on public.support_tickets (org_id, updated_at desc);
create index support_tickets_updated_idx on public.support_tickets (updated_at desc);

create table public.support_messages (
  id uuid primary key default gen_random_uuid(),
  ticket_id uuid not null references public.support_tickets (id) on delete cascade,
  org_id uuid not null references public.organizations (id) on delete cascade,
  author_id uuid,
  is_staff boolean not null default false,
  body text not null check (char_length(body) between 1 and 8000),
  created_at timestamptz not null default now(),
  constraint support_messages_author_pfk foreign key (author_id)
    references public.profiles (id) on delete set null
);
create index support_messages_ticket_idx on public.support_messages (ticket_id, created_at);

alter table public.support_tickets enable row level security;
alter table public.support_messages enable row level security;
create policy "support_tickets: company members and staff read" on public.support_tickets
  for select to authenticated using (public.is_org_member(org_id) or public.is_platform_admin());
create policy "support_messages: company members and staff read" on public.support_messages
  for select to authenticated using (public.is_org_member(org_id) or public.is_platform_admin());
revoke all on public.support_tickets, public.support_messages from anon;
revoke insert, update, delete, truncate on public.support_tickets, public.support_messages
  from authenticated;
grant select on public.support_tickets, public.support_messages to authenticated;
alter publication supabase_realtime add table public.support_tickets, public.support_messages;

create or replace function public.create_support_ticket(p_org uuid, p_subject text, p_body text,
                                                        p_priority text default 'normal')
returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_subject text := btrim(coalesce(p_subject, ''));
  v_body text := btrim(coalesce(p_body, ''));
  v_priority text := coalesce(p_priority, 'normal');
  v_id uuid;
  v_trade text;
begin
  if not public.is_org_member(p_org) then
    raise exception 'No perteneces a esta empresa.' using errcode = '42501';
  end if;
  if char_length(v_subject) < 3 then
    raise exception 'Escribe un asunto (mínimo 3 caracteres).';
  end if;
  if v_body = '' then
    raise exception 'Describe tu solicitud.';
  end if;
  if char_length(v_subject) > 200 or char_length(v_body) > 8000
     or v_priority not in ('low', 'normal', 'high', 'urgent') then
    raise exception 'Algún valor está fuera del rango permitido.' using errcode = '23514';
  end if;
  insert into public.support_tickets (org_id, subject, priority, created_by)
  values (p_org, v_subject, v_priority, auth.uid()) returning id into v_id;
  insert into public.support_messages (ticket_id, org_id, author_id, is_staff, body)
  values (v_id, p_org, auth.uid(), false, v_body);
  perform public.write_audit(p_org, 'support.opened', 'support_ticket', v_id::text,
                             jsonb_build_object('subject', v_subject, 'priority', v_priority));
  select trade_name into v_trade from public.organizations where id = p_org;
  insert into public.notifications (org_id, user_id, kind, title, body, link)
  select p_org, a.user_id, 'support_ticket', 'Nueva solicitud de soporte',
         v_trade || ': ' || v_subject,
         jsonb_build_object('admin', 'support', 'ticket_id', v_id)
  from public.platform_admins a
  where a.user_id is distinct from auth.uid();
  return v_id;
end
$$;

create or replace function public.reply_support_ticket(p_ticket uuid, p_body text) returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_t public.support_tickets;
  v_staff boolean := public.is_platform_admin();
  v_body text := btrim(coalesce(p_body, ''));
  v_me uuid := auth.uid();
  v_id uuid;
begin
  select * into v_t from public.support_tickets where id = p_ticket for update;
  if v_t.id is null or not (v_staff or public.is_org_member(v_t.org_id)) then
    raise exception 'La solicitud no existe.';
  end if;
  if v_t.status = 'closed' then
    raise exception 'La solicitud está cerrada.';
  end if;
  if v_body = '' then
    raise exception 'Escribe una respuesta.';
  end if;
  if char_length(v_body) > 8000 then
    raise exception 'Algún valor está fuera del rango permitido.' using errcode = '23514';
  end if;
  insert into public.support_messages (ticket_id, org_id, author_id, is_staff, body)
  values (v_t.id, v_t.org_id, v_me, v_staff, v_body) returning id into v_id;
  update public.support_tickets set updated_at = now() where id = v_t.id;
  if v_staff then
    insert into public.notifications (org_id, user_id, kind, title, body, link)
    select v_t.org_id, u.user_id, 'support_reply', 'Soporte KORVI respondió tu solicitud',
           v_t.subject, jsonb_build_object('support_ticket', v_t.id)
    from (select v_t.created_by as user_id
          union
          select author_id from public.support_messages
          where ticket_id = v_t.id and not is_staff and author_id is not null) u
    where u.user_id is not null and u.user_id is distinct from v_me
      and exists (select 1 from public.memberships m
                  where m.org_id = v_t.org_id and m.user_id = u.user_id and m.status = 'active');
  end if;
  return v_id;
end
$$;

create or replace function public.set_support_status(p_ticket uuid, p_status text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_t public.support_tickets;
  v_staff boolean := public.is_platform_admin();
begin
  select * into v_t from public.support_tickets where id = p_ticket for update;
  if v_t.id is null or not (v_staff or public.is_org_member(v_t.org_id)) then
    raise exception 'La solicitud no existe.';
  end if;
  if p_status is null or p_status not in ('open', 'in_progress', 'resolved', 'closed') then
    raise exception 'Estado no válido.';
  end if;
  if not v_staff and not ((p_status = 'closed' and v_t.status <> 'closed')
                          or (p_status = 'open' and v_t.status = 'closed')) then
    raise exception 'Sólo puedes cerrar o reabrir la solicitud.' using errcode = '42501';
  end if;
  if p_status = v_t.status then
    return;
  end if;
  update public.support_tickets set status = p_status, updated_at = now() where id = v_t.id;
  perform public.write_audit(v_t.org_id, 'support.status', 'support_ticket', v_t.id::text,
                             jsonb_build_object('status', p_status, 'subject', v_t.subject,
                                                'by_staff', v_staff));
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Grants
revoke all on function
  public.create_invitation(uuid, text, uuid, uuid, uuid), public.revoke_invitation(uuid),
  public.accept_invitation(uuid, text),
  public.update_member(uuid, uuid, uuid, uuid, uuid, boolean, boolean, boolean, text),
  public.remove_member(uuid),
  public.upsert_role(uuid, uuid, text, integer, text[], text), public.delete_role(uuid),
  public.org_sessions(uuid), public.revoke_session(uuid, uuid),
  public.revoke_member_sessions(uuid, uuid),
  public.update_org_settings(uuid, jsonb), public.org_summary(uuid),
  public.create_support_ticket(uuid, text, text, text), public.reply_support_ticket(uuid, text),
  public.set_support_status(uuid, text)
  from public, anon;
grant execute on function
  public.create_invitation(uuid, text, uuid, uuid, uuid), public.revoke_invitation(uuid),
  public.accept_invitation(uuid, text),
  public.update_member(uuid, uuid, uuid, uuid, uuid, boolean, boolean, boolean, text),
  public.remove_member(uuid),
  public.upsert_role(uuid, uuid, text, integer, text[], text), public.delete_role(uuid),
  public.org_sessions(uuid), public.revoke_session(uuid, uuid),
  public.revoke_member_sessions(uuid, uuid),
  public.update_org_settings(uuid, jsonb), public.org_summary(uuid),
  public.create_support_ticket(uuid, text, text, text), public.reply_support_ticket(uuid, text),
  public.set_support_status(uuid, text)
  to authenticated;
