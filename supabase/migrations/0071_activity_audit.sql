-- The audit log also records conversations, meetings and files as they change, from the
-- tables themselves, so every path that changes them (functions, REST, the service) is logged.

create or replace function public.audit_conversations() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  -- Direct conversations are private between two people and stay out of the company log.
  if new.kind <> 'dm' then
    perform public.write_audit(new.org_id, 'conversation.created', 'conversation', new.id::text,
                               jsonb_build_object('name', new.name, 'kind', new.kind));
  end if;
  return null;
end
$$;
create trigger audit_conversations after insert on public.conversations
  for each row execute function public.audit_conversations();

-- People added to an existing conversation by someone else; the members a conversation is
-- created with, and people joining by themselves, are not additions.
create or replace function public.audit_conversation_members() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  r record;
begin
  for r in
    select c.id, c.org_id, c.name, count(*) as n
    from added a join public.conversations c on c.id = a.conversation_id
    where c.kind <> 'dm' and c.created_at < now() and a.user_id is distinct from auth.uid()
    group by c.id, c.org_id, c.name
  loop
    perform public.write_audit(r.org_id, 'conversation.members_added', 'conversation', r.id::text,
                               jsonb_build_object('name', r.name, 'count', r.n));
  end loop;
  return null;
end
$$;
create trigger audit_conversation_members after insert on public.conversation_members
  referencing new table as added
  for each statement execute function public.audit_conversation_members();

create or replace function public.audit_meetings() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    perform public.write_audit(new.org_id, 'meeting.created', 'meeting', new.id::text,
                               jsonb_build_object('name', new.title, 'kind', new.kind));
  elsif new.status is distinct from old.status and new.status in ('cancelled', 'ended') then
    perform public.write_audit(new.org_id, 'meeting.' || new.status, 'meeting', new.id::text,
                               jsonb_build_object('name', new.title));
  end if;
  return null;
end
$$;
create trigger audit_meetings after insert or update of status on public.meetings
  for each row execute function public.audit_meetings();

create or replace function public.audit_files() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if tg_op = 'DELETE' then
    -- Abandoned reservations were never files anyone saw.
    if old.status = 'ready' then
      perform public.write_audit(old.org_id, 'file.purged', 'file', old.id::text,
                                 jsonb_build_object('name', old.name));
    end if;
    return null;
  end if;
  if old.status = 'pending' and new.status = 'ready' then
    perform public.write_audit(new.org_id, 'file.uploaded', 'file', new.id::text,
                               jsonb_build_object('name', new.name, 'size', new.size_bytes));
  elsif old.deleted_at is null and new.deleted_at is not null then
    -- A file going with its folder is told by the folder's own entry.
    if not exists (select 1 from public.file_folders f
                   where f.id = new.folder_id and f.deleted_at = new.deleted_at) then
      perform public.write_audit(new.org_id, 'file.trashed', 'file', new.id::text,
                                 jsonb_build_object('name', new.name));
    end if;
  elsif new.status = 'ready' and new.deleted_at is null
        and (new.folder_id is distinct from old.folder_id
             or new.visibility is distinct from old.visibility
             or new.unit_id is distinct from old.unit_id) then
    perform public.write_audit(new.org_id, 'file.moved', 'file', new.id::text,
                               jsonb_build_object('name', new.name));
  end if;
  return null;
end
$$;
create trigger audit_files after update of status, deleted_at, folder_id, visibility, unit_id
  or delete on public.files
  for each row execute function public.audit_files();

create or replace function public.audit_file_shares() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  r record;
begin
  for r in
    select f.id, f.org_id, f.name, count(*) as n
    from added a join public.files f on f.id = a.file_id
    group by f.id, f.org_id, f.name
  loop
    perform public.write_audit(r.org_id, 'file.shared', 'file', r.id::text,
                               jsonb_build_object('name', r.name, 'count', r.n));
  end loop;
  return null;
end
$$;
create trigger audit_file_shares after insert on public.file_shares
  referencing new table as added
  for each statement execute function public.audit_file_shares();

create or replace function public.audit_file_folders() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  -- Subfolders go with the folder that was trashed.
  if old.deleted_at is null and new.deleted_at is not null
     and not exists (select 1 from public.file_folders p
                     where p.id = new.parent_id and p.deleted_at = new.deleted_at) then
    perform public.write_audit(new.org_id, 'folder.trashed', 'folder', new.id::text,
                               jsonb_build_object('name', new.name));
  end if;
  return null;
end
$$;
create trigger audit_file_folders after update of deleted_at on public.file_folders
  for each row execute function public.audit_file_folders();

revoke all on function public.audit_conversations(), public.audit_conversation_members(),
  public.audit_meetings(), public.audit_files(), public.audit_file_shares(),
  public.audit_file_folders() from public, anon, authenticated;
