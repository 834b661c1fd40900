-- Reading a page of messages checked can_read_conversation() once per row (two lookups each).
-- The conversations the caller may read are the same for every row of a statement: gather them
-- once (an init plan through the scalar subquery) and test membership in that set per row.
create or replace function public.my_readable_conversation_ids() returns uuid[]
language plpgsql stable security definer set search_path = ''
as $$
begin
  return (select coalesce(array_agg(r.id), '{}')
          from (select cm.conversation_id as id
                from public.conversation_members cm
                join public.memberships m on m.org_id = cm.org_id and m.user_id = cm.user_id
                                         and m.status = 'active'
                where cm.user_id = auth.uid()
                union
                select c.id
                from public.conversations c
                join public.memberships m on m.org_id = c.org_id and m.user_id = auth.uid()
                                         and m.status = 'active'
                where c.kind in ('public', 'department')) r);
end
$$;

revoke all on function public.my_readable_conversation_ids() from public, anon;
grant execute on function public.my_readable_conversation_ids() to authenticated, service_role;

drop policy if exists "messages: readers" on public.messages;
create policy "messages: readers" on public.messages
  for select to authenticated
  using (conversation_id = any ((select public.my_readable_conversation_ids())::uuid[]));

drop policy if exists "message_reactions: readers" on public.message_reactions;
create policy "message_reactions: readers" on public.message_reactions
  for select to authenticated
  using (conversation_id = any ((select public.my_readable_conversation_ids())::uuid[]));

-- Whoever may read an open channel may also react in it, so they must be able to tell the
-- other views that a reaction went (reaction_removed): broadcasting on the conversation
-- channel follows reading, not membership.
drop policy if exists "realtime: conversation channel write" on realtime.messages;
create policy "realtime: conversation channel write" on realtime.messages
  for insert to authenticated
  with check (split_part(realtime.topic(), ':', 1) = 'conv'
              and extension in ('broadcast', 'presence')
              and public.can_read_conversation(public.try_uuid(split_part(realtime.topic(), ':', 2))));
