-- The conversation channel (`conv:<id>`) follows who may read the conversation: the
-- company's people who open a public or department channel they have not joined see it
-- live too. Broadcasting on it (typing, reaction_removed, members_changed) stays with the
-- members.
drop policy if exists "realtime: conversation channel read" on realtime.messages;
create policy "realtime: conversation channel read" on realtime.messages
  for select to authenticated
  using (split_part(realtime.topic(), ':', 1) = 'conv'
         and public.can_read_conversation(public.try_uuid(split_part(realtime.topic(), ':', 2))));
