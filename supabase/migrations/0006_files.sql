-- Company files: folders, file rows that stay not-ready until their bytes are stored,
-- the reserve / confirm upload protocol under the platform's limits, and the storage
-- bucket with its access rules.

-- The platform's file limits, one row, in bytes.
create table public.storage_settings (
  id boolean primary key default true check (id),
  total_budget_bytes bigint not null default 1073741824 check (total_budget_bytes >= 0),
  org_quota_bytes bigint not null default 268435456 check (org_quota_bytes >= 0),
  max_file_bytes bigint not null default 52428800 check (max_file_bytes >= 0),
  monthly_egress_budget_bytes bigint not null default 5368709120
    check (monthly_egress_budget_bytes >= 0),
  updated_at timestamptz not null default now()
);
insert into public.storage_settings (id) values (true) on conflict (id) do nothing;

-- The hosted free tier is the ceiling: 1 GB stored, 5 GB downloaded a month, 50 MB a file.
create or replace function public.storage_settings_check() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if new.total_budget_bytes > 1073741824 or new.monthly_egress_budget_bytes > 5368709120
     or new.max_file_bytes > 52428800 then
    raise exception 'storage_budget_free: Supera el plan gratuito de Supabase (máx. 1 GB de almacenamiento y 5 GB de descargas al mes).';
  end if;
  new.updated_at := now();
  return new;
end
$$;
create trigger storage_settings_check before insert or update on public.storage_settings
  for each row execute function public.storage_settings_check();

create table public.file_folders (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  name text not null check (char_length(name) between 1 and 120),
  visibility text not null check (visibility in ('private', 'org', 'unit')),
  owner_id uuid references auth.users (id) on delete set null default auth.uid(),
  unit_id uuid references public.org_units (id) on delete cascade,
  parent_id uuid references public.file_folders (id) on delete cascade,
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  check ((visibility = 'unit') = (unit_id is not null))
);
create index file_folders_org_idx on public.file_folders (org_id, visibility) where deleted_at is null;
create index file_folders_parent_idx on public.file_folders (parent_id);

create table public.files (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  name text not null check (char_length(name) between 1 and 255),
  mime_type text,
  size_bytes bigint not null check (size_bytes > 0),
  storage_path text not null unique,
  uploaded_by uuid references auth.users (id) on delete set null,
  visibility text not null check (visibility in ('private', 'org', 'unit', 'conversation')),
  unit_id uuid references public.org_units (id) on delete set null,
  folder_id uuid references public.file_folders (id) on delete set null,
  conversation_id uuid references public.conversations (id) on delete set null,
  -- 'pending' from the reservation until the bytes are stored and confirmed.
  status text not null default 'pending' check (status in ('pending', 'ready')),
  created_at timestamptz not null default now(),
  deleted_at timestamptz
);
create index files_org_listing_idx on public.files (org_id, visibility, created_at desc)
  where status = 'ready';
create index files_org_usage_idx on public.files (org_id) include (size_bytes, status, created_at);
create index files_folder_idx on public.files (folder_id) where folder_id is not null;
create index files_conversation_idx on public.files (conversation_id) where conversation_id is not null;
create index files_uploader_idx on public.files (uploaded_by, org_id);

-- A reservation that was never confirmed stops holding space after this long.
create or replace function public.file_reservation_ttl() returns interval
language sql immutable set search_path = ''
as $$ select interval '1 hour' $$;

-- Space a company uses: stored files (the trash included) and live reservations.
create or replace function public.org_storage_used(p_org uuid) returns bigint
language sql stable security definer set search_path = ''
as $$
  select coalesce(sum(size_bytes), 0)::bigint from public.files
  where (p_org is null or org_id = p_org)
    and (status = 'ready' or created_at > now() - public.file_reservation_ttl())
$$;
revoke all on function public.org_storage_used(uuid) from public, anon, authenticated;

-- Who sees a file row (and may fetch its object).
create or replace function public.can_read_file(p_file uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.files f
    where f.id = p_file and public.is_org_member(f.org_id)
      and (f.uploaded_by = auth.uid()
           or (f.status = 'ready'
               and (public.has_perm(f.org_id, 'files.manage')
                    or f.visibility = 'org'
                    or (f.visibility = 'unit' and public.is_unit_member(f.unit_id))
                    or (f.visibility = 'conversation'
                        and public.can_read_conversation(f.conversation_id)))))
  )
$$;

create or replace function public.can_read_folder(p_folder uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.file_folders d
    where d.id = p_folder and public.is_org_member(d.org_id)
      and (d.owner_id = auth.uid()
           or public.has_perm(d.org_id, 'files.manage')
           or d.visibility = 'org'
           or (d.visibility = 'unit' and public.is_unit_member(d.unit_id)))
  )
$$;
revoke all on function public.can_read_file(uuid), public.can_read_folder(uuid) from public, anon;
grant execute on function public.can_read_file(uuid), public.can_read_folder(uuid)
  to authenticated, service_role;

alter table public.storage_settings enable row level security;
alter table public.file_folders enable row level security;
alter table public.files enable row level security;

create policy "storage_settings: staff" on public.storage_settings
  for select to authenticated using (public.is_platform_admin());
create policy "storage_settings: staff edit" on public.storage_settings
  for update to authenticated
  using (public.is_platform_admin()) with check (public.is_platform_admin());
create policy "file_folders: readers" on public.file_folders
  for select to authenticated using (public.can_read_folder(id));
create policy "files: readers" on public.files
  for select to authenticated using (public.can_read_file(id));

-- Rows change only through the functions below (and the folder functions).
revoke all on public.storage_settings, public.file_folders, public.files from anon;
revoke insert, update, delete, truncate on public.storage_settings, public.file_folders, public.files
  from authenticated;
grant update (total_budget_bytes, org_quota_bytes, max_file_bytes, monthly_egress_budget_bytes)
  on public.storage_settings to authenticated;

-- Same display as the client's byte formatter, for refusal texts.
create or replace function public.format_bytes(p_bytes bigint) returns text
language sql immutable set search_path = ''
as $$
  select case
    when p_bytes < 1024 then p_bytes || ' B'
    when p_bytes < 1048576 then round(p_bytes / 1024.0) || ' KB'
    when p_bytes < 10485760 then round(p_bytes / 1048576.0, 1) || ' MB'
    when p_bytes < 1073741824 then round(p_bytes / 1048576.0) || ' MB'
    else round(p_bytes / 1073741824.0, 2) || ' GB'
  end
$$;

create or replace function public.reserve_file_upload(
  p_org uuid, p_name text, p_size bigint, p_mime text default null,
  p_visibility text default 'private', p_folder uuid default null, p_unit uuid default null,
  p_conversation uuid default null
) returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_settings public.storage_settings;
  v_name text := btrim(coalesce(p_name, ''));
  v_folder public.file_folders;
  v_conv public.conversations;
  v_unit uuid;
  v_id uuid := gen_random_uuid();
  v_ext text;
  v_path text;
begin
  if v_user is null or not public.is_org_member(p_org) then
    raise exception 'No perteneces a esta empresa.' using errcode = '42501';
  end if;
  if v_name = '' then
    raise exception 'El archivo necesita un nombre.';
  end if;
  if char_length(v_name) > 255 then
    raise exception 'El nombre del archivo es demasiado largo (máx. 255 caracteres).';
  end if;
  if p_size is null or p_size <= 0 then
    raise exception '«%» está vacío.', v_name;
  end if;
  if p_visibility is null or p_visibility not in ('private', 'org', 'unit', 'conversation') then
    raise exception 'Destino de archivo no válido.';
  end if;

  if p_visibility = 'conversation' then
    select * into v_conv from public.conversations where id = p_conversation and org_id = p_org;
    if v_conv.id is null
       or not (public.is_conversation_member(v_conv.id)
               or (v_conv.kind in ('public', 'department') and not v_conv.is_archived)) then
      raise exception 'No puedes adjuntar archivos en esta conversación.' using errcode = '42501';
    end if;
  elsif p_conversation is not null then
    raise exception 'Destino de archivo no válido.';
  end if;

  if p_visibility = 'unit' then
    if not exists (select 1 from public.org_units where id = p_unit and org_id = p_org and not is_archived) then
      raise exception 'El equipo no existe o está archivado.';
    end if;
    if not (public.is_unit_member(p_unit) or public.has_perm(p_org, 'files.manage')) then
      raise exception 'No puedes subir archivos a este equipo.' using errcode = '42501';
    end if;
    v_unit := p_unit;
  end if;

  if p_folder is not null then
    select * into v_folder from public.file_folders
    where id = p_folder and org_id = p_org and deleted_at is null;
    if v_folder.id is null or v_folder.visibility <> p_visibility
       or v_folder.unit_id is distinct from v_unit
       or (v_folder.visibility = 'private' and v_folder.owner_id is distinct from v_user)
       or not public.can_read_folder(v_folder.id) then
      raise exception 'La carpeta no existe en este espacio.';
    end if;
  end if;

  select * into v_settings from public.storage_settings where id;
  if p_size > v_settings.max_file_bytes then
    raise exception 'STORAGE_FILE: «%» supera el máximo de % por archivo.',
      v_name, public.format_bytes(v_settings.max_file_bytes);
  end if;
  -- One reservation at a time per company, so two uploads cannot both take the last space.
  perform pg_advisory_xact_lock(72010, hashtext(p_org::text));
  if public.org_storage_used(p_org) + p_size > v_settings.org_quota_bytes then
    raise exception 'STORAGE_QUOTA: No queda espacio para «%». La empresa usa % de %; vacía la papelera o libera espacio.',
      v_name, public.format_bytes(public.org_storage_used(p_org)),
      public.format_bytes(v_settings.org_quota_bytes);
  end if;
  if public.org_storage_used(null) + p_size > v_settings.total_budget_bytes then
    raise exception 'STORAGE_QUOTA: La plataforma alcanzó su límite de almacenamiento. Inténtalo más tarde o avisa a tu administrador.';
  end if;

  -- The path never contains the user's file name: only ids and a tame extension.
  v_ext := lower(substring(v_name from '\.([A-Za-z0-9]{1,12})$'));
  v_path := p_org::text || '/' || v_id::text || coalesce('.' || v_ext, '');
  insert into public.files (id, org_id, name, mime_type, size_bytes, storage_path, uploaded_by,
                            visibility, unit_id, folder_id, conversation_id, status)
  values (v_id, p_org, v_name, coalesce(nullif(btrim(p_mime), ''), 'application/octet-stream'),
          p_size, v_path, v_user, p_visibility, v_unit, p_folder,
          case when p_visibility = 'conversation' then p_conversation end, 'pending');
  return jsonb_build_object('file_id', v_id, 'path', v_path);
end
$$;

create or replace function public.confirm_file_upload(p_file uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_file public.files;
  v_stored bigint;
  v_found boolean;
begin
  select * into v_file from public.files where id = p_file for update;
  if v_file.id is null or v_file.uploaded_by is distinct from auth.uid() then
    raise exception 'La subida no existe o no es tuya.';
  end if;
  if v_file.status = 'ready' then
    return;
  end if;
  select true, (o.metadata ->> 'size')::bigint into v_found, v_stored
  from storage.objects o where o.bucket_id = 'org-files' and o.name = v_file.storage_path;
  if v_found is null then
    raise exception 'El archivo no llegó al almacenamiento. Inténtalo de nuevo.';
  end if;
  -- The stored size is what counts against the quota, not the announced one.
  if v_stored is not null and v_stored <> v_file.size_bytes then
    if v_stored > v_file.size_bytes then
      raise exception 'El archivo guardado es mayor que el reservado. Vuelve a subirlo.';
    end if;
    update public.files set size_bytes = greatest(v_stored, 1) where id = p_file;
  end if;
  update public.files set status = 'ready' where id = p_file;
end
$$;

-- Removes a reservation (upload clean-up) or a trashed file for good; the caller
-- removes the stored object.
create or replace function public.purge_file(p_file uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_file public.files;
begin
  select * into v_file from public.files where id = p_file for update;
  if v_file.id is null then
    return;
  end if;
  if v_file.status = 'pending' then
    if v_file.uploaded_by is distinct from auth.uid() then
      raise exception 'La subida no es tuya.' using errcode = '42501';
    end if;
  elsif v_file.deleted_at is null then
    raise exception 'Envía el archivo a la papelera antes de eliminarlo definitivamente.';
  elsif not (public.is_org_member(v_file.org_id)
             and (v_file.uploaded_by = auth.uid() or public.has_perm(v_file.org_id, 'files.manage'))) then
    raise exception 'No tienes permiso para eliminar este archivo.' using errcode = '42501';
  end if;
  delete from public.files where id = p_file;
end
$$;

create or replace function public.storage_usage(p_org uuid) returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
begin
  if not public.is_org_member(p_org) and not public.is_platform_admin() then
    raise exception 'No perteneces a esta empresa.' using errcode = '42501';
  end if;
  return jsonb_build_object(
    'used', public.org_storage_used(p_org),
    'quota', (select org_quota_bytes from public.storage_settings where id));
end
$$;

revoke all on function public.reserve_file_upload(uuid, text, bigint, text, text, uuid, uuid, uuid),
  public.confirm_file_upload(uuid), public.purge_file(uuid), public.storage_usage(uuid),
  public.storage_settings_check() from public, anon;
grant execute on function public.reserve_file_upload(uuid, text, bigint, text, text, uuid, uuid, uuid),
  public.confirm_file_upload(uuid), public.purge_file(uuid), public.storage_usage(uuid)
  to authenticated;

-- Storage: the bucket and who may touch which object.
insert into storage.buckets (id, name, public, file_size_limit)
values ('org-files', 'org-files', false, 52428800)
on conflict (id) do nothing;

-- The path of a reservation that is still open, reserved by the caller.
create or replace function public.can_write_file_object(p_path text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.files f
                 where f.storage_path = p_path and f.status = 'pending' and f.uploaded_by = auth.uid())
$$;

create or replace function public.can_read_file_object(p_path text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.files f
                 where f.storage_path = p_path and public.can_read_file(f.id))
$$;

-- Upload clean-up and deletion for good: the uploader, or a files manager for stored files.
create or replace function public.can_delete_file_object(p_path text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.files f
                 where f.storage_path = p_path and public.is_org_member(f.org_id)
                   and (f.uploaded_by = auth.uid()
                        or (f.status = 'ready' and public.has_perm(f.org_id, 'files.manage'))))
$$;
revoke all on function public.can_write_file_object(text), public.can_read_file_object(text),
  public.can_delete_file_object(text) from public, anon;
grant execute on function public.can_write_file_object(text), public.can_read_file_object(text),
  public.can_delete_file_object(text) to authenticated, service_role;

create policy "org-files: upload to own reservation" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'org-files' and public.can_write_file_object(name));
create policy "org-files: overwrite own reservation" on storage.objects
  for update to authenticated
  using (bucket_id = 'org-files' and public.can_write_file_object(name))
  with check (bucket_id = 'org-files' and public.can_write_file_object(name));
create policy "org-files: readers" on storage.objects
  for select to authenticated
  using (bucket_id = 'org-files' and public.can_read_file_object(name));
create policy "org-files: remove" on storage.objects
  for delete to authenticated
  using (bucket_id = 'org-files' and public.can_delete_file_object(name));

alter publication supabase_realtime add table public.files, public.file_folders;
