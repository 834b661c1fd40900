-- Uploads store no more than was reserved, abandoned reservations go within minutes and
-- take their stored bytes with them, API roles cannot truncate or hook tables, and the
-- profile picture and company logo buckets exist with their rules.

-- Long enough for a 50 MB upload on a slow line; short enough that a crashed client does
-- not block the company's quota for long.
create or replace function public.file_reservation_ttl() returns interval
language sql immutable set search_path = ''
as $$ select interval '15 minutes' $$;

-- An open reservation of the caller's, still alive, at least as large as what is stored.
create or replace function public.can_write_file_object(p_path text, p_size bigint) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.files f
                 where f.storage_path = p_path and f.status = 'pending' and f.uploaded_by = auth.uid()
                   and f.created_at > now() - public.file_reservation_ttl()
                   and p_size is not null and p_size between 1 and f.size_bytes)
$$;
revoke all on function public.can_write_file_object(text, bigint) from public, anon;
grant execute on function public.can_write_file_object(text, bigint) to authenticated, service_role;

-- The size in the row's metadata is written by the storage service from the bytes it received.
drop policy "org-files: upload to own reservation" on storage.objects;
drop policy "org-files: overwrite own reservation" on storage.objects;
create policy "org-files: upload to own reservation" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'org-files'
              and public.can_write_file_object(name, (metadata ->> 'size')::bigint));
create policy "org-files: overwrite own reservation" on storage.objects
  for update to authenticated
  using (bucket_id = 'org-files' and public.can_write_file_object(name))
  with check (bucket_id = 'org-files'
              and public.can_write_file_object(name, (metadata ->> 'size')::bigint));

-- Reservations never confirmed, and objects of org-files with no file row, past the
-- reservation lifetime. Rows go here; the storage service removes the bytes it is told of.
create or replace function public.sweep_abandoned_uploads()
returns table (bucket_id text, name text, version text)
language plpgsql security definer set search_path = ''
as $$
declare
  v_paths text[];
begin
  with gone as (
    delete from public.files f
    where f.status = 'pending' and f.created_at <= now() - public.file_reservation_ttl()
    returning f.storage_path
  )
  select coalesce(array_agg(storage_path), '{}') into v_paths from gone;
  return query
  delete from storage.objects o
  where o.bucket_id = 'org-files'
    and (o.name = any (v_paths)
         or (o.created_at <= now() - public.file_reservation_ttl()
             and not exists (select 1 from public.files f where f.storage_path = o.name)))
  returning o.bucket_id, o.name, coalesce(o.version, '');
end
$$;
revoke all on function public.sweep_abandoned_uploads() from public, anon, authenticated;
grant execute on function public.sweep_abandoned_uploads() to service_role;

-- Row-level security does not cover TRUNCATE, and REFERENCES / TRIGGER let a caller hang
-- constraints or code on another's table: the API roles get none of the three anywhere.
do $$
declare
  t record;
begin
  for t in select schemaname, tablename from pg_catalog.pg_tables
           where schemaname in ('public', 'storage', 'auth', 'realtime')
  loop
    execute format('revoke truncate, references, trigger on table %I.%I from anon, authenticated',
                   t.schemaname, t.tablename);
  end loop;
end
$$;

-- Profile pictures: `<user id>/<uuid>.<ext>`, written only by that user.
insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('avatars', 'avatars', true, 5242880, array['image/*'])
on conflict (id) do update set public = excluded.public, file_size_limit = excluded.file_size_limit,
  allowed_mime_types = excluded.allowed_mime_types;
-- Company logos: `<company id>/logo-<uuid>.<ext>`, written by holders of org.manage there.
insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('org-logos', 'org-logos', true, 5242880,
        array['image/png', 'image/jpeg', 'image/webp', 'image/svg+xml'])
on conflict (id) do update set public = excluded.public, file_size_limit = excluded.file_size_limit,
  allowed_mime_types = excluded.allowed_mime_types;

create or replace function public.can_write_org_logo(p_name text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select public.has_perm(public.try_uuid((storage.foldername(p_name))[1]), 'org.manage')
$$;
revoke all on function public.can_write_org_logo(text) from public, anon;
grant execute on function public.can_write_org_logo(text) to authenticated, service_role;

drop policy if exists "avatars: read" on storage.objects;
drop policy if exists "avatars: own folder insert" on storage.objects;
drop policy if exists "avatars: own folder update" on storage.objects;
drop policy if exists "avatars: own folder delete" on storage.objects;
drop policy if exists "org-logos: read" on storage.objects;
drop policy if exists "org-logos: managers insert" on storage.objects;
drop policy if exists "org-logos: managers update" on storage.objects;
drop policy if exists "org-logos: managers delete" on storage.objects;

create policy "avatars: read" on storage.objects
  for select to anon, authenticated using (bucket_id = 'avatars');
create policy "avatars: own folder insert" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'avatars' and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy "avatars: own folder update" on storage.objects
  for update to authenticated
  using (bucket_id = 'avatars' and (storage.foldername(name))[1] = (select auth.uid())::text)
  with check (bucket_id = 'avatars' and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy "avatars: own folder delete" on storage.objects
  for delete to authenticated
  using (bucket_id = 'avatars' and (storage.foldername(name))[1] = (select auth.uid())::text);

create policy "org-logos: read" on storage.objects
  for select to anon, authenticated using (bucket_id = 'org-logos');
create policy "org-logos: managers insert" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'org-logos' and public.can_write_org_logo(name));
create policy "org-logos: managers update" on storage.objects
  for update to authenticated
  using (bucket_id = 'org-logos' and public.can_write_org_logo(name))
  with check (bucket_id = 'org-logos' and public.can_write_org_logo(name));
create policy "org-logos: managers delete" on storage.objects
  for delete to authenticated
  using (bucket_id = 'org-logos' and public.can_write_org_logo(name));
