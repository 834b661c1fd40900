-- Invitations go only to a confirmed address, and rows that name a company's roles,
-- job titles, units or people stay inside that company whoever writes them.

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
    and lower(i.email) = (select lower(u.email) from auth.users u
                          where u.id = auth.uid() and u.email_confirmed_at is not null)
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
  v_confirmed boolean;
  v_inv public.invitations;
  v_max integer;
  v_active integer;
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
  values (p_org, lower(btrim(p_email)), p_role, p_job_title, p_unit,
          public.hash_invite_token(v_token), auth.uid(), now() + make_interval(days => v_days))
  returning invitations.id into v_id;
  return query select v_id, v_token;
end
$$;

-- Whatever path writes them (functions, the REST API, the service), these rows may only
-- point at things of their own company.
create or replace function public.same_org_refs_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if tg_table_name in ('memberships', 'invitations') then
    if not exists (select 1 from public.roles where id = new.role_id and org_id = new.org_id) then
      raise exception 'El rol no pertenece a esta empresa.';
    end if;
    if new.job_title_id is not null
       and not exists (select 1 from public.job_titles where id = new.job_title_id and org_id = new.org_id) then
      raise exception 'El cargo no pertenece a esta empresa.';
    end if;
  end if;
  if tg_table_name = 'memberships' then
    if new.primary_unit_id is not null
       and not exists (select 1 from public.org_units where id = new.primary_unit_id and org_id = new.org_id) then
      raise exception 'La unidad no pertenece a esta empresa.';
    end if;
    if new.manager_user_id is not null
       and (tg_op = 'INSERT' or new.manager_user_id is distinct from old.manager_user_id)
       and not exists (select 1 from public.memberships
                       where org_id = new.org_id and user_id = new.manager_user_id) then
      raise exception 'La persona a quien reporta no pertenece a esta empresa.';
    end if;
  elsif tg_table_name = 'invitations' then
    if new.unit_id is not null
       and not exists (select 1 from public.org_units where id = new.unit_id and org_id = new.org_id) then
      raise exception 'La unidad no pertenece a esta empresa.';
    end if;
  elsif tg_table_name = 'role_permissions' then
    if not exists (select 1 from public.roles where id = new.role_id and org_id = new.org_id) then
      raise exception 'El rol no pertenece a esta empresa.';
    end if;
  end if;
  return new;
end
$$;
revoke all on function public.same_org_refs_check() from public, anon, authenticated;

create trigger memberships_same_org before insert or update of org_id, role_id, job_title_id,
  primary_unit_id, manager_user_id on public.memberships
  for each row execute function public.same_org_refs_check();
create trigger invitations_same_org before insert or update of org_id, role_id, job_title_id,
  unit_id on public.invitations
  for each row execute function public.same_org_refs_check();
create trigger role_permissions_same_org before insert or update on public.role_permissions
  for each row execute function public.same_org_refs_check();
