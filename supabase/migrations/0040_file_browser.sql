-- The file browser's backend: who sees which space, folders, rename / move / trash, the
-- trash with restore and deletion for good, sharing with people, and the download log.
--
-- Who sees what (every rule also requires active membership of the file's company):
--   personal (`private`): the uploader (folders: their owner) and the people it is shared with;
--   company (`org`): every member;  team (`unit`): the unit's members and lead, and files managers;
--   conversation attachments: whoever may read that conversation;
--   a share adds one person to one file.  Files in the trash are listed by no one (the trash
--   has its own call); their uploader, and a files manager for company and team files, may
--   still remove their object.
-- Who may change a file (rename, move, trash, restore, delete for good): its uploader, or a
-- files manager for anything but personal files. Sharing: those, and any reader of a company
-- or team file. Folders: their owner, or a files manager for company and team folders.

create table public.file_shares (
  file_id uuid not null references public.files (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  org_id uuid not null references public.organizations (id) on delete cascade,
  shared_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  primary key (file_id, user_id)
);
create index file_shares_user_idx on public.file_shares (user_id, org_id);

-- One row per signed access (preview or download), for the platform's egress estimate.
create table public.file_downloads (
  id bigint generated always as identity primary key,
  file_id uuid references public.files (id) on delete set null,
  org_id uuid not null references public.organizations (id) on delete cascade,
  user_id uuid references auth.users (id) on delete set null,
  size_bytes bigint not null,
  created_at timestamptz not null default now()
);
create index file_downloads_month_idx on public.file_downloads (created_at);

create index files_folder_name_idx on public.files (folder_id, lower(name))
  where deleted_at is null and status = 'ready';
create index file_folders_sibling_idx on public.file_folders (org_id, parent_id, lower(name))
  where deleted_at is null;

create or replace function public.can_read_file(p_file uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.files f
    where f.id = p_file and public.is_org_member(f.org_id)
      and (f.uploaded_by = auth.uid()
           or (f.status = 'ready' and f.deleted_at is null
               and (f.visibility = 'org'
                    or (f.visibility = 'unit'
                        and (public.is_unit_member(f.unit_id)
                             or public.has_perm(f.org_id, 'files.manage')))
                    or (f.visibility = 'conversation'
                        and public.can_read_conversation(f.conversation_id))
                    or exists (select 1 from public.file_shares s
                               where s.file_id = f.id and s.user_id = auth.uid())))
           or (f.status = 'ready' and f.deleted_at is not null and f.visibility in ('org', 'unit')
               and public.has_perm(f.org_id, 'files.manage')))
  )
$$;

create or replace function public.can_read_folder(p_folder uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.file_folders d
    where d.id = p_folder and public.is_org_member(d.org_id)
      and (d.owner_id = auth.uid()
           or d.visibility = 'org'
           or (d.visibility = 'unit'
               and (public.is_unit_member(d.unit_id) or public.has_perm(d.org_id, 'files.manage'))))
  )
$$;

-- Rename, move, trash, restore and purge rights on a stored file.
create or replace function public.can_manage_file(p_file uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.files f
    where f.id = p_file and f.status = 'ready' and public.is_org_member(f.org_id)
      and (f.uploaded_by = auth.uid()
           or (f.visibility <> 'private' and public.has_perm(f.org_id, 'files.manage')
               and (f.visibility <> 'conversation' or public.can_read_conversation(f.conversation_id))))
  )
$$;

create or replace function public.can_share_file(p_file uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select public.can_manage_file(p_file)
      or exists (select 1 from public.files f
                 where f.id = p_file and f.status = 'ready' and f.deleted_at is null
                   and f.visibility in ('org', 'unit') and public.can_read_file(f.id))
$$;

create or replace function public.can_manage_folder(p_folder uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.file_folders d
    where d.id = p_folder and public.is_org_member(d.org_id)
      and (d.owner_id = auth.uid()
           or (d.visibility <> 'private' and public.has_perm(d.org_id, 'files.manage')
               and public.can_read_folder(d.id)))
  )
$$;

-- Objects go away only while nothing points at them any more: an open reservation of the
-- caller, or a file in the trash the caller may delete for good. A live file keeps its bytes.
create or replace function public.can_delete_file_object(p_path text) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (select 1 from public.files f
                 where f.storage_path = p_path and public.is_org_member(f.org_id)
                   and ((f.status = 'pending' and f.uploaded_by = auth.uid())
                        or (f.status = 'ready' and f.deleted_at is not null
                            and public.can_manage_file(f.id))))
$$;

revoke all on function public.can_manage_file(uuid), public.can_share_file(uuid),
  public.can_manage_folder(uuid) from public, anon;
grant execute on function public.can_manage_file(uuid), public.can_share_file(uuid),
  public.can_manage_folder(uuid) to authenticated, service_role;

-- Listings never show the trash; it has its own call.
alter policy "files: readers" on public.files
  using (deleted_at is null and public.can_read_file(id));
alter policy "file_folders: readers" on public.file_folders using (public.can_read_folder(id));

alter table public.file_shares enable row level security;
alter table public.file_downloads enable row level security;
-- Recipients see their shares; whoever may share a file sees its recipients.
create policy "file_shares: recipient or sharer" on public.file_shares
  for select to authenticated
  using (public.is_org_member(org_id) and (user_id = auth.uid() or public.can_share_file(file_id)));
create policy "file_downloads: staff" on public.file_downloads
  for select to authenticated using (public.is_platform_admin());
revoke all on public.file_shares, public.file_downloads from anon;
revoke insert, update, delete, truncate on public.file_shares, public.file_downloads from authenticated;

-- Names: trimmed, not empty, no slash, at most p_max characters.
create or replace function public.file_clean_name(p_name text, p_max integer) returns text
language plpgsql immutable set search_path = ''
as $$
declare
  v text := btrim(coalesce(p_name, ''));
begin
  if v = '' then
    raise exception 'Escribe un nombre.';
  end if;
  if position('/' in v) > 0 then
    raise exception 'El nombre no puede contener «/».';
  end if;
  if char_length(v) > p_max then
    raise exception 'El nombre es demasiado largo (máx. % caracteres).', p_max;
  end if;
  return v;
end
$$;

-- A space is a company, a visibility, and the owner (personal) or the unit (team).
create or replace function public.folder_name_taken(
  p_org uuid, p_visibility text, p_owner uuid, p_unit uuid, p_parent uuid, p_name text,
  p_except uuid default null
) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.file_folders d
    where d.org_id = p_org and d.deleted_at is null and d.visibility = p_visibility
      and d.parent_id is not distinct from p_parent
      and (p_visibility <> 'private' or d.owner_id = p_owner)
      and d.unit_id is not distinct from p_unit
      and lower(d.name) = lower(p_name)
      and d.id is distinct from p_except)
$$;

create or replace function public.file_name_taken(
  p_org uuid, p_visibility text, p_owner uuid, p_unit uuid, p_folder uuid, p_name text,
  p_except uuid
) returns boolean
language sql stable security definer set search_path = ''
as $$
  select p_visibility in ('private', 'org', 'unit') and exists (
    select 1 from public.files f
    where f.org_id = p_org and f.status = 'ready' and f.deleted_at is null
      and f.visibility = p_visibility
      and f.folder_id is not distinct from p_folder
      and (p_visibility <> 'private' or f.uploaded_by = p_owner)
      and f.unit_id is not distinct from p_unit
      and lower(f.name) = lower(p_name)
      and f.id <> p_except)
$$;
revoke all on function public.folder_name_taken(uuid, text, uuid, uuid, uuid, text, uuid),
  public.file_name_taken(uuid, text, uuid, uuid, uuid, text, uuid) from public, anon, authenticated;

-- A team space the caller may use: a live unit of the company they belong to or manage files of.
create or replace function public.file_check_unit(p_org uuid, p_unit uuid) returns void
language plpgsql stable security definer set search_path = ''
as $$
begin
  if p_unit is null
     or not exists (select 1 from public.org_units where id = p_unit and org_id = p_org and not is_archived) then
    raise exception 'El equipo no existe o está archivado.';
  end if;
  if not (public.is_unit_member(p_unit) or public.has_perm(p_org, 'files.manage')) then
    raise exception 'No perteneces a este equipo.' using errcode = '42501';
  end if;
end
$$;
revoke all on function public.file_check_unit(uuid, uuid) from public, anon, authenticated;

create or replace function public.create_folder(
  p_org uuid, p_name text, p_visibility text, p_parent uuid default null, p_unit uuid default null
) returns public.file_folders
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_name text;
  v_parent public.file_folders;
  v_unit uuid;
  v_row public.file_folders;
begin
  if v_user is null or not public.is_org_member(p_org) then
    raise exception 'No perteneces a esta empresa.' using errcode = '42501';
  end if;
  v_name := public.file_clean_name(p_name, 120);
  if p_visibility is null or p_visibility not in ('private', 'org', 'unit') then
    raise exception 'Las carpetas sólo existen en Mis archivos, Empresa o un equipo.';
  end if;
  if p_visibility = 'unit' then
    perform public.file_check_unit(p_org, p_unit);
    v_unit := p_unit;
  end if;
  if p_parent is not null then
    select * into v_parent from public.file_folders
    where id = p_parent and org_id = p_org and deleted_at is null;
    if v_parent.id is null or v_parent.visibility <> p_visibility
       or v_parent.unit_id is distinct from v_unit
       or (p_visibility = 'private' and v_parent.owner_id is distinct from v_user)
       or not public.can_read_folder(v_parent.id) then
      raise exception 'La carpeta no existe en este espacio.';
    end if;
  end if;
  -- Siblings are checked and inserted under one lock per company.
  perform pg_advisory_xact_lock(72011, hashtext(p_org::text));
  if public.folder_name_taken(p_org, p_visibility, v_user, v_unit, p_parent, v_name) then
    raise exception 'Ya existe una carpeta «%» aquí.', v_name;
  end if;
  insert into public.file_folders (org_id, name, visibility, owner_id, unit_id, parent_id)
  values (p_org, v_name, p_visibility, v_user, v_unit, p_parent)
  returning * into v_row;
  return v_row;
end
$$;

create or replace function public.rename_folder(p_folder uuid, p_name text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_folder public.file_folders;
  v_name text;
begin
  select * into v_folder from public.file_folders where id = p_folder and deleted_at is null;
  if v_folder.id is null or not public.can_read_folder(v_folder.id) then
    raise exception 'La carpeta no existe.';
  end if;
  if not public.can_manage_folder(v_folder.id) then
    raise exception 'No puedes cambiar esta carpeta.' using errcode = '42501';
  end if;
  v_name := public.file_clean_name(p_name, 120);
  perform pg_advisory_xact_lock(72011, hashtext(v_folder.org_id::text));
  if public.folder_name_taken(v_folder.org_id, v_folder.visibility, v_folder.owner_id,
                              v_folder.unit_id, v_folder.parent_id, v_name, v_folder.id) then
    raise exception 'Ya existe una carpeta «%» aquí.', v_name;
  end if;
  update public.file_folders set name = v_name where id = v_folder.id;
end
$$;

-- Moves a folder (with everything under it) inside its own space: to another folder there,
-- or to the root with p_parent null.
create or replace function public.move_folder(p_folder uuid, p_parent uuid default null) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_folder public.file_folders;
  v_parent public.file_folders;
begin
  select * into v_folder from public.file_folders where id = p_folder and deleted_at is null;
  if v_folder.id is null or not public.can_read_folder(v_folder.id) then
    raise exception 'La carpeta no existe.';
  end if;
  if not public.can_manage_folder(v_folder.id) then
    raise exception 'No puedes cambiar esta carpeta.' using errcode = '42501';
  end if;
  perform pg_advisory_xact_lock(72011, hashtext(v_folder.org_id::text));
  if p_parent is not null then
    select * into v_parent from public.file_folders where id = p_parent and deleted_at is null;
    if v_parent.id is null or v_parent.org_id <> v_folder.org_id
       or v_parent.visibility <> v_folder.visibility
       or v_parent.unit_id is distinct from v_folder.unit_id
       or (v_folder.visibility = 'private' and v_parent.owner_id is distinct from v_folder.owner_id)
       or not public.can_read_folder(v_parent.id) then
      raise exception 'La carpeta de destino no está en este espacio.';
    end if;
    if exists (with recursive up as (
                 select id, parent_id from public.file_folders where id = p_parent
                 union all
                 select d.id, d.parent_id from public.file_folders d join up on d.id = up.parent_id)
               select 1 from up where id = v_folder.id) then
      raise exception 'Una carpeta no puede ir dentro de sí misma.';
    end if;
  end if;
  if public.folder_name_taken(v_folder.org_id, v_folder.visibility, v_folder.owner_id,
                              v_folder.unit_id, p_parent, v_folder.name, v_folder.id) then
    raise exception 'Ya existe una carpeta «%» allí.', v_folder.name;
  end if;
  update public.file_folders set parent_id = p_parent where id = v_folder.id;
end
$$;

create or replace function public.rename_file(p_file uuid, p_name text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_file public.files;
  v_name text;
begin
  select * into v_file from public.files
  where id = p_file and status = 'ready' and deleted_at is null;
  if v_file.id is null or not public.can_read_file(v_file.id) then
    raise exception 'El archivo no existe.';
  end if;
  if not public.can_manage_file(v_file.id) then
    raise exception 'No puedes cambiar este archivo.' using errcode = '42501';
  end if;
  v_name := public.file_clean_name(p_name, 200);
  perform pg_advisory_xact_lock(72011, hashtext(v_file.org_id::text));
  if public.file_name_taken(v_file.org_id, v_file.visibility, v_file.uploaded_by, v_file.unit_id,
                            v_file.folder_id, v_name, v_file.id) then
    raise exception 'Ya existe un archivo «%» aquí.', v_name;
  end if;
  update public.files set name = v_name where id = v_file.id;
end
$$;

-- To a folder (its space comes along), or to the root of a space (p_folder null with
-- p_visibility and, for a team, p_unit). Always within the file's own company.
create or replace function public.move_file(
  p_file uuid, p_folder uuid default null, p_visibility text default null, p_unit uuid default null
) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_file public.files;
  v_folder public.file_folders;
  v_visibility text;
  v_unit uuid;
begin
  select * into v_file from public.files
  where id = p_file and status = 'ready' and deleted_at is null;
  if v_file.id is null or not public.can_read_file(v_file.id) then
    raise exception 'El archivo no existe.';
  end if;
  if not public.can_manage_file(v_file.id) then
    raise exception 'No puedes mover este archivo.' using errcode = '42501';
  end if;
  if p_folder is not null then
    select * into v_folder from public.file_folders where id = p_folder and deleted_at is null;
    if v_folder.id is null or v_folder.org_id <> v_file.org_id
       or not public.can_read_folder(v_folder.id) then
      raise exception 'La carpeta de destino no existe en esta empresa.';
    end if;
    v_visibility := v_folder.visibility;
    v_unit := v_folder.unit_id;
    -- A personal folder holds only its owner's files.
    if v_visibility = 'private' and v_folder.owner_id is distinct from v_file.uploaded_by then
      raise exception 'Esa carpeta personal no es de quien subió el archivo.';
    end if;
  else
    if p_visibility is null or p_visibility not in ('private', 'org', 'unit') then
      raise exception 'Elige Mis archivos, Empresa o un equipo.';
    end if;
    v_visibility := p_visibility;
    if p_visibility = 'unit' then
      v_unit := p_unit;
    end if;
  end if;
  if v_visibility = 'unit' then
    perform public.file_check_unit(v_file.org_id, v_unit);
  end if;
  if v_visibility = 'private' and v_file.uploaded_by is distinct from auth.uid() then
    raise exception 'Sólo quien subió el archivo puede hacerlo personal.' using errcode = '42501';
  end if;
  perform pg_advisory_xact_lock(72011, hashtext(v_file.org_id::text));
  if public.file_name_taken(v_file.org_id, v_visibility, v_file.uploaded_by, v_unit, p_folder,
                            v_file.name, v_file.id) then
    raise exception 'Ya existe un archivo «%» en el destino.', v_file.name;
  end if;
  update public.files set folder_id = p_folder, visibility = v_visibility, unit_id = v_unit
  where id = v_file.id;
end
$$;

create or replace function public.trash_file(p_file uuid) returns void
language plpgsql security definer set search_path = ''
as $$
begin
  if not public.can_manage_file(p_file) then
    raise exception 'No puedes enviar este archivo a la papelera.' using errcode = '42501';
  end if;
  update public.files set deleted_at = now() where id = p_file and deleted_at is null;
end
$$;

-- The folder, its subfolders and every file in them go to the trash together. Each file
-- lands in its uploader's trash (and a files manager's); restoring one brings it back to
-- the root of its space, since its folder stays in the trash.
create or replace function public.trash_folder(p_folder uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_now timestamptz := now();
begin
  if not exists (select 1 from public.file_folders where id = p_folder and deleted_at is null)
     or not public.can_manage_folder(p_folder) then
    raise exception 'No puedes enviar esta carpeta a la papelera.' using errcode = '42501';
  end if;
  with recursive tree as (
    select id from public.file_folders where id = p_folder
    union
    select d.id from public.file_folders d join tree on d.parent_id = tree.id
    where d.deleted_at is null
  ), folders as (
    update public.file_folders set deleted_at = v_now
    where id in (select id from tree) and deleted_at is null returning id
  )
  update public.files set deleted_at = v_now
  where folder_id in (select id from tree) and deleted_at is null and status = 'ready';
end
$$;

-- My trash: the files I uploaded, and for a files manager the company's and teams' files.
create or replace function public.my_trash(p_org uuid) returns setof public.files
language sql stable security definer set search_path = ''
as $$
  select f.* from public.files f
  where f.org_id = p_org and f.status = 'ready' and f.deleted_at is not null
    and public.is_org_member(p_org) and public.can_manage_file(f.id)
  order by f.deleted_at desc
$$;

-- Back to its folder; when that folder (or one above it) is in the trash or gone, back to
-- the root of the file's space. Answers where it went.
create or replace function public.restore_file(p_file uuid) returns jsonb
language plpgsql security definer set search_path = ''
as $$
declare
  v_file public.files;
  v_folder uuid;
begin
  select * into v_file from public.files where id = p_file for update;
  if v_file.id is null or v_file.status <> 'ready' or not public.can_manage_file(v_file.id) then
    raise exception 'No puedes restaurar este archivo.' using errcode = '42501';
  end if;
  if v_file.deleted_at is null then
    return jsonb_build_object('folder_id', v_file.folder_id, 'to_root', false);
  end if;
  -- A deletion for good that stopped half-way: the bytes are gone, so it cannot come back.
  if not exists (select 1 from storage.objects o
                 where o.bucket_id = 'org-files' and o.name = v_file.storage_path) then
    raise exception 'El archivo ya no está en el almacenamiento. Elimínalo definitivamente.';
  end if;
  v_folder := v_file.folder_id;
  if v_folder is not null and exists (
       with recursive up as (
         select id, parent_id, deleted_at from public.file_folders where id = v_folder
         union all
         select d.id, d.parent_id, d.deleted_at from public.file_folders d join up on d.id = up.parent_id)
       select 1 from up where deleted_at is not null) then
    v_folder := null;
  end if;
  update public.files set deleted_at = null, folder_id = v_folder where id = v_file.id;
  return jsonb_build_object('folder_id', v_folder,
                            'to_root', v_file.folder_id is not null and v_folder is null);
end
$$;

-- Deletion for good runs object first, row second: the client removes the stored object,
-- then calls this. A row is dropped only once its object is gone, so a failure at either
-- step leaves the file in the trash (still counted) and the step can simply be repeated.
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
  elsif not public.can_manage_file(v_file.id) then
    raise exception 'No tienes permiso para eliminar este archivo.' using errcode = '42501';
  elsif exists (select 1 from storage.objects o
                where o.bucket_id = 'org-files' and o.name = v_file.storage_path) then
    raise exception 'El archivo sigue en el almacenamiento. Inténtalo de nuevo.';
  end if;
  delete from public.files where id = p_file;
end
$$;

-- Adds people to a file; answers how many were new. Each new recipient gets a notification.
create or replace function public.share_file(p_file uuid, p_users uuid[]) returns integer
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_file public.files;
  v_count integer;
  v_sharer text;
begin
  select * into v_file from public.files
  where id = p_file and status = 'ready' and deleted_at is null;
  if v_file.id is null or not public.can_read_file(v_file.id) then
    raise exception 'El archivo no existe.';
  end if;
  if not public.can_share_file(v_file.id) then
    raise exception 'No puedes compartir este archivo.' using errcode = '42501';
  end if;
  if exists (select 1 from unnest(coalesce(p_users, '{}')) u(id)
             where u.id is null or not exists (
               select 1 from public.memberships m
               where m.org_id = v_file.org_id and m.user_id = u.id and m.status = 'active')) then
    raise exception 'Sólo puedes compartir con personas activas de la empresa.';
  end if;
  select coalesce(nullif(btrim(full_name), ''), email) into v_sharer
  from public.profiles where id = v_user;
  with added as (
    insert into public.file_shares (file_id, user_id, org_id, shared_by)
    select distinct v_file.id, u.id, v_file.org_id, v_user
    from unnest(p_users) u(id)
    where u.id <> v_user and u.id is distinct from v_file.uploaded_by
    on conflict do nothing
    returning user_id
  ), told as (
    insert into public.notifications (org_id, user_id, kind, title, body, link)
    select v_file.org_id, a.user_id, 'file_shared',
           coalesce(v_sharer, 'Alguien') || ' compartió un archivo contigo', v_file.name,
           jsonb_build_object('file_id', v_file.id)
    from added a
    returning 1
  )
  select count(*) into v_count from told;
  return v_count;
end
$$;

-- Whoever may share the file removes a person; a recipient may also remove themself.
create or replace function public.unshare_file(p_file uuid, p_user uuid) returns void
language plpgsql security definer set search_path = ''
as $$
begin
  if not (public.can_share_file(p_file)
          or (p_user = auth.uid()
              and exists (select 1 from public.file_shares where file_id = p_file and user_id = p_user))) then
    raise exception 'No puedes cambiar con quién se comparte este archivo.' using errcode = '42501';
  end if;
  delete from public.file_shares where file_id = p_file and user_id = p_user;
end
$$;

create or replace function public.log_file_download(p_file uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  v_file public.files;
begin
  select * into v_file from public.files where id = p_file;
  if v_file.id is null or not public.can_read_file(v_file.id) then
    raise exception 'No tienes acceso a este archivo.' using errcode = '42501';
  end if;
  insert into public.file_downloads (file_id, org_id, user_id, size_bytes)
  values (v_file.id, v_file.org_id, auth.uid(), v_file.size_bytes);
end
$$;

revoke all on function public.file_clean_name(text, integer),
  public.create_folder(uuid, text, text, uuid, uuid), public.rename_folder(uuid, text),
  public.move_folder(uuid, uuid), public.rename_file(uuid, text),
  public.move_file(uuid, uuid, text, uuid), public.trash_file(uuid), public.trash_folder(uuid),
  public.my_trash(uuid), public.restore_file(uuid), public.share_file(uuid, uuid[]),
  public.unshare_file(uuid, uuid), public.log_file_download(uuid) from public, anon;
grant execute on function
  public.create_folder(uuid, text, text, uuid, uuid), public.rename_folder(uuid, text),
  public.move_folder(uuid, uuid), public.rename_file(uuid, text),
  public.move_file(uuid, uuid, text, uuid), public.trash_file(uuid), public.trash_folder(uuid),
  public.my_trash(uuid), public.restore_file(uuid), public.share_file(uuid, uuid[]),
  public.unshare_file(uuid, uuid), public.log_file_download(uuid) to authenticated;

alter publication supabase_realtime add table public.file_shares;
