-- Meetings of an event stay as private as the event: members of the company read the meetings
-- that belong to no event (instant calls, and what a join by code opens); a meeting of an event
-- is read by its host, its participants and the event's readers, as before.
drop policy "meetings: members of the company" on public.meetings;
create policy "meetings: members of the company, meetings without an event" on public.meetings
  for select to authenticated using (event_id is null and public.is_org_member(org_id));

drop policy "meeting_participants: members of the meeting's company" on public.meeting_participants;
create policy "meeting_participants: readers of the meeting row" on public.meeting_participants
  for select to authenticated
  using (exists (select 1 from public.meetings m where m.id = meeting_id));
