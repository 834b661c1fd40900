-- The profile page: the private phone, the rules of what a user writes on their own profile,
-- and their own signed-in sessions (list, close one).

create table public.profile_private (
  id uuid primary key references auth.users (id) on delete cascade,
  phone text check (char_length(phone) <= 40),
  updated_at timestamptz not null default now()
);

create or replace function public.profile_private_tidy() returns trigger
language plpgsql set search_path = ''
as $$
begin
  new.phone := nullif(btrim(new.phone), '');
  new.updated_at := now();
  return new;
end
$$;
create trigger profile_private_tidy before insert or update on public.profile_private
  for each row execute function public.profile_private_tidy();

alter table public.profile_private enable row level security;

-- Only its owner ever sees it, not even company administrators.
create policy "profile_private: own read" on public.profile_private
  for select to authenticated using (id = (select auth.uid()));
create policy "profile_private: own insert" on public.profile_private
  for insert to authenticated with check (id = (select auth.uid()));
create policy "profile_private: own update" on public.profile_private
  for update to authenticated
  using (id = (select auth.uid())) with check (id = (select auth.uid()));

revoke all on public.profile_private from anon;
revoke insert, update, delete, truncate, references, trigger on public.profile_private
  from authenticated;
-- An upsert sends every column.
grant insert (id, phone, updated_at), update (id, phone, updated_at)
  on public.profile_private to authenticated;

-- What the page's form enforces holds for any client: a name of at least two characters, a
-- time zone the server knows, no blank status line (its length has its own check).
create or replace function public.profiles_rules() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if new.full_name is distinct from old.full_name then
    new.full_name := btrim(new.full_name);
    if char_length(coalesce(new.full_name, '')) < 2 then
      raise exception 'El nombre debe tener al menos 2 caracteres.' using errcode = '22023';
    end if;
  end if;
  if new.timezone is distinct from old.timezone and new.timezone is not null
     and not exists (select 1 from pg_catalog.pg_timezone_names z where z.name = new.timezone) then
    raise exception 'Zona horaria desconocida.' using errcode = '22023';
  end if;
  new.status_text := nullif(btrim(new.status_text), '');
  return new;
end
$$;
create trigger profiles_rules before update on public.profiles
  for each row execute function public.profiles_rules();

-- The caller's sign-ins that can still renew: the one whose token made the call first (marked
-- `is_current`), then the most recently active.
create or replace function public.my_sessions()
returns table (id uuid, user_agent text, ip text, created_at timestamptz,
               updated_at timestamptz, is_current boolean)
language sql stable security definer set search_path = ''
as $$
  select s.id, s.user_agent, host(s.ip), s.created_at, s.updated_at,
         s.id::text = coalesce(auth.jwt() ->> 'session_id', '')
  from auth.sessions s
  where s.user_id = auth.uid() and (s.not_after is null or s.not_after > now())
  order by s.id::text = coalesce(auth.jwt() ->> 'session_id', '') desc,
           coalesce(s.updated_at, s.created_at) desc, s.id
$$;

-- Ends one of the caller's other sign-ins: its refresh tokens go with it, so its next renewal
-- fails. This device signs out through the auth service instead.
create or replace function public.revoke_my_session(p_session uuid) returns void
language plpgsql security definer set search_path = ''
as $$
begin
  if auth.uid() is null then
    raise exception 'No tienes permiso para realizar esta acción.' using errcode = '42501';
  end if;
  if p_session::text = coalesce(auth.jwt() ->> 'session_id', '') then
    raise exception 'Para salir en este dispositivo usa «Cerrar esta sesión».' using errcode = '22023';
  end if;
  delete from auth.sessions where id = p_session and user_id = auth.uid();
  if not found then
    raise exception 'Esa sesión ya no está activa.' using errcode = 'P0002';
  end if;
end
$$;

revoke all on function public.my_sessions(), public.revoke_my_session(uuid) from public, anon;
grant execute on function public.my_sessions(), public.revoke_my_session(uuid) to authenticated;
