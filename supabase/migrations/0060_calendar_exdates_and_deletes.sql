-- "Sólo este evento": the removed start is appended to the row as it is now, in one
-- statement, so two quick removals from the same stale copy both stay removed. Runs as the
-- caller: the update policy and column grants of calendar_events decide. Returns the event
-- id, or null when the caller may not change it.
create or replace function public.add_event_exdate(p_event uuid, p_start timestamptz)
returns uuid
language sql volatile security invoker set search_path = ''
as $$
  update public.calendar_events e
     set exdates = case when p_start = any (e.exdates) then e.exdates
                        else array_append(e.exdates, p_start) end
   where e.id = p_event
  returning e.id
$$;

revoke all on function public.add_event_exdate(uuid, timestamptz) from public, anon;
grant execute on function public.add_event_exdate(uuid, timestamptz) to authenticated;

-- Row security is on for the calendar tables, so a realtime DELETE carries the primary key
-- alone whatever the replica identity: a feed filtered on a column outside the key (org_id of
-- calendar_events, user_id of event_reminders) never sees it. Clients take those deletes
-- unfiltered and match the ids they hold.
