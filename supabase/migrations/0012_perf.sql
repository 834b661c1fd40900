-- Row security at company size. The roster reads every membership, profile, role and job
-- title of a company, and their policies asked once per row whether the caller belongs to the
-- row's company (a security definer call each, thousands per request). The caller's companies
-- and colleagues are now worked out once per statement and each row is matched against them;
-- what every policy lets through is unchanged.

-- The access helpers behind the read policies, unchanged in what they answer, as PL/pgSQL:
-- a SQL-language helper that cannot be inlined (security definer) is parsed and planned again
-- in every statement that calls it, while PL/pgSQL keeps its plans for the session. That is
-- most of the cost of a statement that checks one row for one caller, such as each read check
-- of the realtime service.
create or replace function public.is_org_member(p_org uuid) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
begin
  return exists (
    select 1 from public.memberships m
    where m.org_id = p_org and m.user_id = auth.uid() and m.status = 'active'
  );
end
$$;

create or replace function public.is_platform_admin() returns boolean
language plpgsql stable security definer set search_path = ''
as $$
begin
  return exists (select 1 from public.platform_admins where user_id = auth.uid());
end
$$;

create or replace function public.shares_org_with(p_user uuid) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
begin
  return exists (
    select 1 from public.memberships mine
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
    where cm.conversation_id = p_conv and cm.user_id = auth.uid()
  );
end
$$;

create or replace function public.can_read_conversation(p_conv uuid) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
begin
  return public.is_conversation_member(p_conv)
      or exists (select 1 from public.conversations c
                 where c.id = p_conv and c.kind in ('public', 'department')
                   and public.is_org_member(c.org_id));
end
$$;

-- Companies where the caller is an active member: the set is_org_member() answers for.
create or replace function public.my_org_ids() returns uuid[]
language plpgsql stable security definer set search_path = ''
as $$
begin
  return (select coalesce(array_agg(m.org_id), '{}')
          from public.memberships m
          where m.user_id = auth.uid() and m.status = 'active');
end
$$;

-- People who share a company with the caller: the set shares_org_with() answers for.
create or replace function public.my_colleague_ids() returns setof uuid
language plpgsql stable security definer set search_path = ''
as $$
begin
  return query
    select theirs.user_id
    from public.memberships mine
    join public.memberships theirs on theirs.org_id = mine.org_id
    where mine.user_id = auth.uid() and mine.status = 'active';
end
$$;

revoke all on function public.my_org_ids(), public.my_colleague_ids() from public, anon;
grant execute on function public.my_org_ids(), public.my_colleague_ids() to authenticated, service_role;

-- `(select ...)` makes each an init plan: evaluated once per statement, not once per row.
alter policy "memberships: own and colleagues" on public.memberships
  using (user_id = (select auth.uid())
         or org_id = any ((select public.my_org_ids())::uuid[])
         or (select public.is_platform_admin()));

alter policy "profiles: colleagues read" on public.profiles
  using (id in (select public.my_colleague_ids()) or (select public.is_platform_admin()));

alter policy "roles: members read" on public.roles
  using (org_id = any ((select public.my_org_ids())::uuid[]) or (select public.is_platform_admin()));

alter policy "job_titles: members read" on public.job_titles
  using (org_id = any ((select public.my_org_ids())::uuid[]) or (select public.is_platform_admin()));

alter policy "org_units: members read" on public.org_units
  using (org_id = any ((select public.my_org_ids())::uuid[]) or (select public.is_platform_admin()));

alter policy "member_contacts: own and shown" on public.member_contacts
  using (user_id = (select auth.uid())
         or (org_id = any ((select public.my_org_ids())::uuid[])
             and exists (select 1 from public.memberships m
                         where m.id = membership_id and m.show_phone)));
