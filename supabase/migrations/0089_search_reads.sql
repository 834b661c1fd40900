-- The readable-conversation set of messages (0065) as a hashed subquery instead of an array
-- test, and the same for conversations. The planner takes `x = any(<array of an init plan>)` to
-- keep about one row in two hundred, while a reader usually sees most of a company's messages;
-- so a text search over a big company was planned as if almost nothing were readable (a
-- bitmap over every readable message, then each hit joined to every readable conversation)
-- and took a second where reading the newest messages first answers in milliseconds.
-- The set is still gathered once per statement; each row is then a hash probe.
drop policy if exists "messages: readers" on public.messages;
create policy "messages: readers" on public.messages
  for select to authenticated
  using (conversation_id in (select unnest(public.my_readable_conversation_ids())));

-- Conversations asked can_read_conversation() once per row (two lookups each).
drop policy if exists "conversations: readers" on public.conversations;
create policy "conversations: readers" on public.conversations
  for select to authenticated
  using (id in (select unnest(public.my_readable_conversation_ids())));
