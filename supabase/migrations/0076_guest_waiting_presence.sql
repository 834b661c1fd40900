-- A guest who closes the join page while waiting would otherwise stay `waiting` for good, in
-- the hosts' lists and badges. The rule: every call a guest's page makes (the waiting page asks
-- for its status every few seconds; a hidden tab's timers still fire about once a minute) is a
-- sign of life; a waiting guest not heard from for 150 seconds has gone and becomes `left`.
-- It is applied lazily, for one meeting at a time: whenever any guest of the meeting is heard
-- from, and whenever an administrator's panel reloads its guests. The sign of life is kept
-- beside the secret, away from the rows the change feed carries, so that polling does not wake
-- every host's panel.

alter table public.meeting_guest_secrets add column seen_at timestamptz not null default now();

-- Rows that another transaction holds (a guest being decided on, or asking right now) are left
-- for the next pass rather than waited for.
create or replace function public.drop_silent_waiting_guests(p_meeting uuid) returns void
language sql security definer set search_path = ''
as $$
  update public.meeting_guests g set status = 'left'
  where g.status = 'waiting' and g.id in (
    select gu.id from public.meeting_guests gu
    join public.meeting_guest_secrets s on s.guest_id = gu.id
    where gu.meeting_id = p_meeting and gu.status = 'waiting'
      and s.seen_at < now() - interval '150 seconds'
    for update of gu skip locked)
$$;

-- What an administrator's panel calls before reading the guests; nothing for anyone else.
create or replace function public.refresh_waiting_guests(p_meeting uuid) returns void
language plpgsql security definer set search_path = ''
as $$
begin
  if public.may_admin_meeting(p_meeting) then
    perform public.drop_silent_waiting_guests(p_meeting);
  end if;
end;
$$;

-- As before, and the caller is heard from (before the rule runs, so it never drops itself).
create or replace function public.guest_by_secret(p_guest uuid, p_secret text)
returns public.meeting_guests
language plpgsql security definer set search_path = ''
as $$
declare
  g public.meeting_guests;
  v_link public.meeting_guest_links;
  v public.meetings;
begin
  select gu.* into g from public.meeting_guests gu
  join public.meeting_guest_secrets s on s.guest_id = gu.id
  where gu.id = p_guest and p_secret is not null and char_length(p_secret) <= 200
    and s.secret_hash = public.hash_invite_token(p_secret)
  for update of gu;
  if g.id is null then
    raise exception 'Esta solicitud no es válida. Vuelve a abrir el enlace de la invitación.'
      using errcode = '42501', hint = 'guest_unknown';
  end if;
  update public.meeting_guest_secrets set seen_at = now() where guest_id = g.id;
  select * into v from public.meetings where id = g.meeting_id;
  perform public.end_idle_meetings(v.org_id);
  perform public.drop_silent_waiting_guests(g.meeting_id);
  select * into g from public.meeting_guests where id = p_guest;
  if g.status = 'waiting' then
    select * into v_link from public.meeting_guest_links where id = g.link_id;
    if v_link.revoked_at is not null or v_link.expires_at <= now() then
      update public.meeting_guests set status = 'expired' where id = g.id returning * into g;
    end if;
  end if;
  return g;
end;
$$;

revoke all on function public.drop_silent_waiting_guests(uuid), public.refresh_waiting_guests(uuid)
  from public, anon, authenticated;
grant execute on function public.refresh_waiting_guests(uuid) to authenticated, service_role;
