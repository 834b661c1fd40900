-- A deleted membership reaches no change feed filtered on its user (deletions
-- carry only the primary key under row security), so the member's own profile
-- row is touched instead: the account context follows its own profile's changes.
create or replace function public.touch_profile_after_membership_delete() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  update public.profiles set updated_at = now() where id = old.user_id;
  return null;
end
$$;

create trigger memberships_touch_profile after delete on public.memberships
  for each row execute function public.touch_profile_after_membership_delete();
