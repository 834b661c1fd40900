-- Conversations (channels, groups, direct conversations), their members, messages with
-- replies, reactions and attachments, read marks, and the notifications the backend
-- writes for mentions and direct messages.

create table public.conversations (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  kind text not null check (kind in ('public', 'private', 'department', 'group', 'dm')),
  name text check (char_length(name) <= 80),
  topic text check (char_length(topic) <= 250),
  unit_id uuid references public.org_units (id) on delete set null,
  is_archived boolean not null default false,
  -- The two participants of a direct conversation, lower id first: one per pair.
  dm_key text,
  created_by uuid references auth.users (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  check (kind = 'department' or unit_id is null),
  check ((kind = 'dm') = (dm_key is not null))
);
create unique index conversations_dm_pair_key on public.conversations (org_id, dm_key)
  where kind = 'dm';
create index conversations_org_open_idx on public.conversations (org_id, kind)
  where not is_archived;
create index conversations_unit_idx on public.conversations (unit_id) where unit_id is not null;
create trigger conversations_updated_at before update on public.conversations
  for each row execute function public.set_updated_at();

create table public.conversation_members (
  conversation_id uuid not null references public.conversations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  org_id uuid not null references public.organizations (id) on delete cascade,
  role text not null default 'member',
  last_read_at timestamptz,
  muted boolean not null default false,
  -- Messages from before someone joined are not unread for them.
  joined_at timestamptz not null default now(),
  primary key (conversation_id, user_id)
);
create index conversation_members_user_idx on public.conversation_members (user_id, org_id);

create table public.messages (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  conversation_id uuid not null references public.conversations (id) on delete cascade,
  sender_id uuid references auth.users (id) on delete set null default auth.uid(),
  body text not null default '' check (char_length(body) <= 8000),
  parent_id uuid references public.messages (id) on delete set null,
  attachments jsonb not null default '[]'::jsonb check (jsonb_typeof(attachments) = 'array'),
  mentions uuid[] not null default '{}',
  edited_at timestamptz,
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  search tsvector generated always as (to_tsvector('spanish'::regconfig, body)) stored
);
-- Timeline pages and the latest message of each conversation.
create index messages_conversation_created_idx on public.messages (conversation_id, created_at desc);
-- Unread counts read only this index.
create index messages_unread_idx on public.messages (conversation_id, created_at)
  include (sender_id) where deleted_at is null;
create index messages_org_created_idx on public.messages (org_id, created_at desc);
create index messages_search_idx on public.messages using gin (search);
create index messages_parent_idx on public.messages (parent_id) where parent_id is not null;

create table public.message_reactions (
  message_id uuid not null references public.messages (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade default auth.uid(),
  emoji text not null check (char_length(emoji) between 1 and 32),
  org_id uuid not null references public.organizations (id) on delete cascade,
  conversation_id uuid not null references public.conversations (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (message_id, user_id, emoji)
);
create index message_reactions_conversation_idx on public.message_reactions (conversation_id);

create table public.notifications (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.organizations (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  kind text not null,
  title text not null,
  body text,
  link jsonb not null default '{}'::jsonb,
  read_at timestamptz,
  created_at timestamptz not null default now()
);
create index notifications_user_idx on public.notifications (user_id, org_id, created_at desc);

-- Access helpers. Membership of a conversation counts only while the person is an
-- active member of its company.
create or replace function public.is_conversation_member(p_conv uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.conversation_members cm
    join public.memberships m on m.org_id = cm.org_id and m.user_id = cm.user_id and m.status = 'active'
    where cm.conversation_id = p_conv and cm.user_id = auth.uid()
  )
$$;

-- Members read their conversations; any active member of the company reads its public
-- and department channels.
create or replace function public.can_read_conversation(p_conv uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select public.is_conversation_member(p_conv)
      or exists (select 1 from public.conversations c
                 where c.id = p_conv and c.kind in ('public', 'department')
                   and public.is_org_member(c.org_id))
$$;

create or replace function public.can_moderate_conversation(p_conv uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.conversations c
    where c.id = p_conv
      and (public.has_perm(c.org_id, 'channels.manage')
           or (public.is_conversation_member(p_conv)
               and exists (select 1 from public.conversation_members cm
                           where cm.conversation_id = p_conv and cm.user_id = auth.uid()
                             and cm.role in ('owner', 'admin'))))
  )
$$;

revoke all on function public.is_conversation_member(uuid), public.can_read_conversation(uuid),
  public.can_moderate_conversation(uuid) from public, anon;
grant execute on function public.is_conversation_member(uuid), public.can_read_conversation(uuid),
  public.can_moderate_conversation(uuid) to authenticated, service_role;

-- Triggers.

-- Member rows carry the conversation's company, whatever the writer sent.
create or replace function public.conversation_members_fill() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  select org_id into new.org_id from public.conversations where id = new.conversation_id;
  return new;
end
$$;
create trigger conversation_members_fill before insert on public.conversation_members
  for each row execute function public.conversation_members_fill();

create or replace function public.messages_before_insert() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  select org_id into new.org_id from public.conversations where id = new.conversation_id;
  if new.parent_id is not null
     and not exists (select 1 from public.messages p
                     where p.id = new.parent_id and p.conversation_id = new.conversation_id) then
    raise exception 'Sólo puedes responder a mensajes de la misma conversación.';
  end if;
  new.body := coalesce(new.body, '');
  new.attachments := coalesce(new.attachments, '[]'::jsonb);
  new.mentions := coalesce(new.mentions, '{}');
  return new;
end
$$;
create trigger messages_before_insert before insert on public.messages
  for each row execute function public.messages_before_insert();

-- A first post in an open channel joins the author; mentions and direct messages
-- notify their recipients.
create or replace function public.messages_after_insert() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_conv public.conversations;
  v_sender text;
  v_where text;
  v_preview text;
begin
  select * into v_conv from public.conversations where id = new.conversation_id;
  if new.sender_id is not null and v_conv.kind in ('public', 'department') then
    insert into public.conversation_members (conversation_id, user_id, org_id, joined_at, last_read_at)
    values (new.conversation_id, new.sender_id, new.org_id, new.created_at, new.created_at)
    on conflict do nothing;
  end if;

  if new.sender_id is null then
    return null;
  end if;
  select coalesce(nullif(btrim(full_name), ''), 'Alguien') into v_sender
  from public.profiles where id = new.sender_id;
  v_sender := coalesce(v_sender, 'Alguien');
  v_preview := case when btrim(new.body) = '' then 'Archivo adjunto' else left(new.body, 200) end;
  v_where := case v_conv.kind
               when 'dm' then 'una conversación directa'
               when 'group' then coalesce('el grupo ' || nullif(btrim(v_conv.name), ''), 'un grupo')
               else '#' || coalesce(v_conv.name, '')
             end;

  -- Mentioned people who can read the conversation (not the author).
  insert into public.notifications (org_id, user_id, kind, title, body, link)
  select new.org_id, u.id, 'mention', v_sender || ' te mencionó en ' || v_where, v_preview,
         jsonb_build_object('conversation_id', new.conversation_id, 'message_id', new.id)
  from (select distinct unnest(new.mentions) as id) u
  where u.id <> new.sender_id
    and exists (select 1 from public.memberships m
                where m.org_id = new.org_id and m.user_id = u.id and m.status = 'active')
    and (exists (select 1 from public.conversation_members cm
                 where cm.conversation_id = new.conversation_id and cm.user_id = u.id)
         or v_conv.kind in ('public', 'department'));

  -- The other side of a direct conversation, unless muted or already told by a mention.
  if v_conv.kind = 'dm' then
    insert into public.notifications (org_id, user_id, kind, title, body, link)
    select new.org_id, cm.user_id, 'dm', 'Mensaje de ' || v_sender, v_preview,
           jsonb_build_object('conversation_id', new.conversation_id, 'message_id', new.id)
    from public.conversation_members cm
    where cm.conversation_id = new.conversation_id and cm.user_id <> new.sender_id
      and not cm.muted and not (cm.user_id = any (new.mentions));
  end if;
  return null;
end
$$;
create trigger messages_after_insert after insert on public.messages
  for each row execute function public.messages_after_insert();

-- Edits are the author's and mark the message edited; deletion is soft, final, and
-- takes the content with it.
create or replace function public.messages_before_update() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  -- Maintenance without a signed-in user (imports, the demo seed) is not an edit.
  if auth.uid() is null then
    return new;
  end if;
  if old.deleted_at is not null then
    raise exception 'El mensaje fue eliminado.';
  end if;
  if new.deleted_at is not null then
    new.deleted_at := now();
    new.body := '';
    new.attachments := '[]'::jsonb;
    new.mentions := '{}';
    return new;
  end if;
  if new.body is distinct from old.body then
    if old.sender_id is distinct from auth.uid() then
      raise exception 'Sólo el autor puede editar el mensaje.' using errcode = '42501';
    end if;
    new.body := coalesce(new.body, '');
    new.edited_at := now();
  end if;
  return new;
end
$$;
create trigger messages_before_update before update on public.messages
  for each row execute function public.messages_before_update();

create or replace function public.message_reactions_fill() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  select org_id, conversation_id into new.org_id, new.conversation_id
  from public.messages where id = new.message_id;
  return new;
end
$$;
create trigger message_reactions_fill before insert on public.message_reactions
  for each row execute function public.message_reactions_fill();

-- Someone who leaves a company leaves its conversations too.
create or replace function public.memberships_cleanup_conversations() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  delete from public.conversation_members where org_id = old.org_id and user_id = old.user_id;
  return old;
end
$$;
create trigger memberships_cleanup_conversations after delete on public.memberships
  for each row execute function public.memberships_cleanup_conversations();

revoke all on function public.conversation_members_fill(), public.messages_before_insert(),
  public.messages_after_insert(), public.messages_before_update(), public.message_reactions_fill(),
  public.memberships_cleanup_conversations() from public, anon, authenticated;

-- Row security.
alter table public.conversations enable row level security;
alter table public.conversation_members enable row level security;
alter table public.messages enable row level security;
alter table public.message_reactions enable row level security;
alter table public.notifications enable row level security;

create policy "conversations: readers" on public.conversations
  for select to authenticated
  using (public.can_read_conversation(id));
create policy "conversations: moderators edit" on public.conversations
  for update to authenticated
  using (kind <> 'dm' and public.can_moderate_conversation(id))
  with check (kind <> 'dm' and public.can_moderate_conversation(id));

create policy "conversation_members: readers" on public.conversation_members
  for select to authenticated
  using (public.can_read_conversation(conversation_id));
create policy "conversation_members: own settings" on public.conversation_members
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));
-- Leaving, or a moderator removing someone (never from a direct conversation).
create policy "conversation_members: leave or remove" on public.conversation_members
  for delete to authenticated
  using (user_id = (select auth.uid())
         or (public.can_moderate_conversation(conversation_id)
             and exists (select 1 from public.conversations c
                         where c.id = conversation_id and c.kind <> 'dm')));

create policy "messages: readers" on public.messages
  for select to authenticated
  using (public.can_read_conversation(conversation_id));
-- Members post; in an open channel anyone of the company may post, which joins them.
create policy "messages: post" on public.messages
  for insert to authenticated
  with check (sender_id = (select auth.uid())
              and (public.is_conversation_member(conversation_id)
                   or exists (select 1 from public.conversations c
                              where c.id = conversation_id and c.kind in ('public', 'department')
                                and not c.is_archived and public.is_org_member(c.org_id))));
-- The author edits; the author or a moderator deletes (the trigger tells them apart).
create policy "messages: author or moderator" on public.messages
  for update to authenticated
  using (public.can_read_conversation(conversation_id)
         and (sender_id = (select auth.uid()) or public.can_moderate_conversation(conversation_id)))
  with check (public.can_read_conversation(conversation_id));

create policy "message_reactions: readers" on public.message_reactions
  for select to authenticated
  using (public.can_read_conversation(conversation_id));
create policy "message_reactions: own add" on public.message_reactions
  for insert to authenticated
  with check (user_id = (select auth.uid()) and public.can_read_conversation(conversation_id)
              and exists (select 1 from public.messages m
                          where m.id = message_id and m.deleted_at is null));
create policy "message_reactions: own remove" on public.message_reactions
  for delete to authenticated
  using (user_id = (select auth.uid()));

create policy "notifications: own read" on public.notifications
  for select to authenticated
  using (user_id = (select auth.uid()));
create policy "notifications: own mark" on public.notifications
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));
create policy "notifications: own delete" on public.notifications
  for delete to authenticated
  using (user_id = (select auth.uid()));

revoke all on public.conversations, public.conversation_members, public.messages,
  public.message_reactions, public.notifications from anon;
revoke insert, update, delete, truncate on public.conversations, public.conversation_members,
  public.messages, public.message_reactions, public.notifications from authenticated;
grant update (name, topic, is_archived) on public.conversations to authenticated;
grant update (muted) on public.conversation_members to authenticated;
grant delete on public.conversation_members to authenticated;
grant insert (id, org_id, conversation_id, sender_id, body, parent_id, attachments, mentions)
  on public.messages to authenticated;
grant update (body, deleted_at) on public.messages to authenticated;
grant insert (message_id, user_id, emoji, org_id, conversation_id) on public.message_reactions
  to authenticated;
grant delete on public.message_reactions to authenticated;
grant update (read_at) on public.notifications to authenticated;
grant delete on public.notifications to authenticated;

-- RPCs.

create or replace function public.create_conversation(
  p_org uuid, p_kind text, p_name text default null, p_members uuid[] default '{}',
  p_unit uuid default null, p_topic text default null
) returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_role public.roles;
  v_name text;
  v_unit public.org_units;
  v_members uuid[];
  v_id uuid;
begin
  if v_user is null or not public.is_org_member(p_org) then
    raise exception 'No perteneces a esta empresa.' using errcode = '42501';
  end if;
  v_role := public.my_role(p_org);
  if p_kind is null or p_kind not in ('public', 'private', 'department', 'group') then
    raise exception 'Tipo de conversación no válido.';
  end if;
  if char_length(p_topic) > 250 then
    raise exception 'El tema admite como máximo 250 caracteres.';
  end if;

  if p_kind in ('public', 'private') and not public.has_perm(p_org, 'channels.create') then
    raise exception 'No tienes permiso para crear canales.' using errcode = '42501';
  end if;
  if p_kind = 'department' then
    if p_unit is null then
      raise exception 'Elige el departamento, área o equipo.';
    end if;
    select * into v_unit from public.org_units where id = p_unit and org_id = p_org and not is_archived;
    if v_unit.id is null then
      raise exception 'La unidad no existe o está archivada.';
    end if;
    if not (public.has_perm(p_org, 'channels.manage') or public.has_perm(p_org, 'structure.manage')
            or v_unit.lead_user_id = v_user) then
      raise exception 'No tienes permiso para crear el canal de esta unidad.' using errcode = '42501';
    end if;
  end if;
  if p_kind = 'group' and v_role.key = 'guest' then
    raise exception 'Las personas invitadas no pueden crear grupos.' using errcode = '42501';
  end if;

  if p_kind = 'group' then
    v_name := nullif(btrim(p_name), '');
  else
    v_name := lower(btrim(coalesce(p_name, '')));
    if char_length(v_name) < 2 then
      raise exception 'El nombre debe tener al menos 2 caracteres.';
    end if;
  end if;
  if char_length(v_name) > 80 then
    raise exception 'El nombre admite como máximo 80 caracteres.';
  end if;

  select coalesce(array_agg(distinct u), '{}') into v_members
  from unnest(coalesce(p_members, '{}')) as u where u <> v_user;
  if exists (select 1 from unnest(v_members) as u
             where not exists (select 1 from public.memberships m
                               where m.org_id = p_org and m.user_id = u and m.status = 'active')) then
    raise exception 'Alguna de las personas elegidas no pertenece a la empresa.';
  end if;
  if p_kind = 'group' and cardinality(v_members) = 0 then
    raise exception 'Elige al menos una persona para el grupo.';
  end if;

  insert into public.conversations (org_id, kind, name, topic, unit_id, created_by)
  values (p_org, p_kind, v_name, nullif(p_topic, ''), case when p_kind = 'department' then p_unit end, v_user)
  returning id into v_id;

  insert into public.conversation_members (conversation_id, user_id, org_id, role)
  values (v_id, v_user, p_org, 'owner');
  insert into public.conversation_members (conversation_id, user_id, org_id)
  select v_id, u, p_org from unnest(v_members) as u
  on conflict do nothing;
  -- A unit's channel starts with the unit's people in it.
  if p_kind = 'department' then
    insert into public.conversation_members (conversation_id, user_id, org_id)
    select v_id, um.user_id, p_org
    from public.org_unit_members um
    join public.memberships m on m.org_id = p_org and m.user_id = um.user_id and m.status = 'active'
    where um.unit_id = p_unit
    on conflict do nothing;
  end if;
  return v_id;
end
$$;

create or replace function public.get_or_create_dm(p_org uuid, p_other uuid) returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_user uuid := auth.uid();
  v_key text;
  v_id uuid;
begin
  if v_user is null or not public.is_org_member(p_org) then
    raise exception 'No perteneces a esta empresa.' using errcode = '42501';
  end if;
  if p_other is null or p_other = v_user then
    raise exception 'Elige a otra persona para la conversación.';
  end if;
  if not exists (select 1 from public.memberships
                 where org_id = p_org and user_id = p_other and status = 'active') then
    raise exception 'Esta persona no pertenece a la empresa.';
  end if;
  v_key := least(v_user::text, p_other::text) || ':' || greatest(v_user::text, p_other::text);

  -- The unique pair key makes a concurrent second call wait and then find this row.
  insert into public.conversations (org_id, kind, dm_key, created_by)
  values (p_org, 'dm', v_key, v_user)
  on conflict (org_id, dm_key) where kind = 'dm' do nothing
  returning id into v_id;
  if v_id is null then
    select id into v_id from public.conversations
    where org_id = p_org and kind = 'dm' and dm_key = v_key;
  end if;

  -- Both sides are members again even if one of them left.
  insert into public.conversation_members (conversation_id, user_id, org_id)
  values (v_id, v_user, p_org), (v_id, p_other, p_org)
  on conflict do nothing;
  return v_id;
end
$$;

create or replace function public.join_conversation(p_conv uuid) returns uuid
language plpgsql security definer set search_path = ''
as $$
declare
  v_conv public.conversations;
begin
  select * into v_conv from public.conversations where id = p_conv;
  if v_conv.id is null or not public.is_org_member(v_conv.org_id) then
    raise exception 'La conversación no existe o no tienes acceso.';
  end if;
  if v_conv.kind not in ('public', 'department') or v_conv.is_archived then
    raise exception 'Sólo puedes unirte a canales públicos o de equipo.' using errcode = '42501';
  end if;
  insert into public.conversation_members (conversation_id, user_id, org_id)
  values (p_conv, auth.uid(), v_conv.org_id)
  on conflict do nothing;
  return p_conv;
end
$$;

-- Adding people: moderators anywhere but direct conversations; in groups any member;
-- in public channels anyone who can read them.
create or replace function public.add_conversation_members(p_conv uuid, p_users uuid[]) returns integer
language plpgsql security definer set search_path = ''
as $$
declare
  v_conv public.conversations;
  v_added integer;
begin
  select * into v_conv from public.conversations where id = p_conv;
  if v_conv.id is null or not public.can_read_conversation(p_conv) then
    raise exception 'La conversación no existe o no tienes acceso.';
  end if;
  if v_conv.kind = 'dm' then
    raise exception 'No se pueden añadir personas a una conversación directa.' using errcode = '42501';
  end if;
  if not (public.can_moderate_conversation(p_conv)
          or (v_conv.kind = 'group' and public.is_conversation_member(p_conv))
          or v_conv.kind = 'public') then
    raise exception 'No tienes permiso para añadir personas a esta conversación.' using errcode = '42501';
  end if;
  if exists (select 1 from unnest(coalesce(p_users, '{}')) as u
             where not exists (select 1 from public.memberships m
                               where m.org_id = v_conv.org_id and m.user_id = u and m.status = 'active')) then
    raise exception 'Alguna de las personas elegidas no pertenece a la empresa.';
  end if;
  insert into public.conversation_members (conversation_id, user_id, org_id)
  select distinct p_conv, u, v_conv.org_id from unnest(coalesce(p_users, '{}')) as u
  on conflict do nothing;
  get diagnostics v_added = row_count;
  return v_added;
end
$$;

create or replace function public.mark_conversation_read(p_conv uuid) returns void
language sql security definer set search_path = ''
as $$
  update public.conversation_members
  set last_read_at = now()
  where conversation_id = p_conv and user_id = auth.uid()
    and (last_read_at is null or last_read_at < now())
$$;

-- The conversation list: every open conversation of the company the caller belongs to,
-- then the open channels they could join. Unread counts leave out the caller's own and
-- deleted messages; rows come most recent first.
create or replace function public.my_conversations(p_org uuid)
returns table (id uuid, kind text, name text, topic text, is_member boolean, muted boolean,
               unread integer, last_message_at timestamptz, other_user_id uuid)
language plpgsql stable security definer set search_path = ''
as $$
#variable_conflict use_column
declare
  v_user uuid := auth.uid();
begin
  if v_user is null or not public.is_org_member(p_org) then
    return;
  end if;
  return query
  with convs as (
    select c.id, c.kind, c.name, c.topic, true as is_member, cm.muted, c.created_at, c.dm_key,
           coalesce(cm.last_read_at, cm.joined_at) as read_mark
    from public.conversation_members cm
    join public.conversations c on c.id = cm.conversation_id
    where cm.user_id = v_user and cm.org_id = p_org and not c.is_archived
    union all
    select c.id, c.kind, c.name, c.topic, false, false, c.created_at, null, null
    from public.conversations c
    where c.org_id = p_org and c.kind in ('public', 'department') and not c.is_archived
      and not exists (select 1 from public.conversation_members cm
                      where cm.conversation_id = c.id and cm.user_id = v_user)
  )
  select r.id, r.kind, r.name, r.topic, r.is_member, r.muted,
         case when r.is_member then
           (select count(*)::integer from public.messages x
            where x.conversation_id = r.id and x.deleted_at is null
              and x.created_at > r.read_mark and x.sender_id is distinct from v_user)
         else 0 end,
         l.last_at,
         case when r.kind = 'dm' then
           public.try_uuid(case when split_part(r.dm_key, ':', 1) = v_user::text
                                then split_part(r.dm_key, ':', 2)
                                else split_part(r.dm_key, ':', 1) end)
         end
  from convs r
  left join lateral (select max(x.created_at) as last_at from public.messages x
                     where x.conversation_id = r.id) l on true
  order by r.is_member desc, coalesce(l.last_at, r.created_at) desc, r.id;
end
$$;

revoke all on function public.create_conversation(uuid, text, text, uuid[], uuid, text),
  public.get_or_create_dm(uuid, uuid), public.join_conversation(uuid),
  public.add_conversation_members(uuid, uuid[]), public.mark_conversation_read(uuid),
  public.my_conversations(uuid) from public, anon;
grant execute on function public.create_conversation(uuid, text, text, uuid[], uuid, text),
  public.get_or_create_dm(uuid, uuid), public.join_conversation(uuid),
  public.add_conversation_members(uuid, uuid[]), public.mark_conversation_read(uuid),
  public.my_conversations(uuid) to authenticated;

-- Private channels: one conversation (`conv:`) for its members; the company's list and
-- unread feeds (`convlist:`, `unread:`) for its members; the bell (`notif:<user>:<org>`)
-- for that user alone.
create policy "realtime: conversation channel read" on realtime.messages
  for select to authenticated
  using (split_part(realtime.topic(), ':', 1) = 'conv'
         and public.is_conversation_member(public.try_uuid(split_part(realtime.topic(), ':', 2))));
create policy "realtime: conversation channel write" on realtime.messages
  for insert to authenticated
  with check (split_part(realtime.topic(), ':', 1) = 'conv'
              and extension in ('broadcast', 'presence')
              and public.is_conversation_member(public.try_uuid(split_part(realtime.topic(), ':', 2))));
create policy "realtime: conversation list channels read" on realtime.messages
  for select to authenticated
  using (split_part(realtime.topic(), ':', 1) in ('convlist', 'unread')
         and public.is_org_member(public.try_uuid(split_part(realtime.topic(), ':', 2))));
create policy "realtime: notification channel read" on realtime.messages
  for select to authenticated
  using (split_part(realtime.topic(), ':', 1) = 'notif'
         and public.try_uuid(split_part(realtime.topic(), ':', 2)) = (select auth.uid())
         and public.is_org_member(public.try_uuid(split_part(realtime.topic(), ':', 3))));

alter publication supabase_realtime add table public.conversations, public.conversation_members,
  public.messages, public.message_reactions, public.notifications;
