-- A membership's job title, primary unit and manager ("Reporta a") stay inside its company,
-- and the reporting line never loops: everyone on a loop would drop out of the chart.
create or replace function public.memberships_structure_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_cursor uuid;
  v_depth integer := 0;
begin
  if new.job_title_id is not null
     and (tg_op = 'INSERT' or new.job_title_id is distinct from old.job_title_id)
     and not exists (select 1 from public.job_titles where id = new.job_title_id and org_id = new.org_id) then
    raise exception 'El cargo no pertenece a esta empresa.';
  end if;
  if new.primary_unit_id is not null
     and (tg_op = 'INSERT' or new.primary_unit_id is distinct from old.primary_unit_id)
     and not exists (select 1 from public.org_units where id = new.primary_unit_id and org_id = new.org_id) then
    raise exception 'La unidad no pertenece a esta empresa.';
  end if;
  if new.manager_user_id is not null
     and (tg_op = 'INSERT' or new.manager_user_id is distinct from old.manager_user_id) then
    if new.manager_user_id = new.user_id then
      raise exception 'Una persona no puede reportarse a sí misma.';
    end if;
    if not exists (select 1 from public.memberships
                   where org_id = new.org_id and user_id = new.manager_user_id) then
      raise exception 'La persona a quien reporta no pertenece a esta empresa.';
    end if;
  end if;
  return new;
end
$$;

-- The loop test runs after the statement's rows are written, so that one statement setting
-- several managers at once is judged as a whole.
create or replace function public.memberships_reporting_loop_check() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  v_cursor uuid;
  v_depth integer := 0;
begin
  if new.manager_user_id is null then
    return null;
  end if;
  -- Two concurrent changes could each pass the walk and close a loop together.
  perform pg_advisory_xact_lock(hashtextextended('korvi:reporting:' || new.org_id::text, 0));
  v_cursor := new.manager_user_id;
  while v_cursor is not null and v_depth < 100000 loop
    if v_cursor = new.user_id then
      raise exception 'No puede reportar a alguien que ya depende de esta persona.';
    end if;
    select manager_user_id into v_cursor from public.memberships
    where org_id = new.org_id and user_id = v_cursor;
    v_depth := v_depth + 1;
  end loop;
  return null;
end
$$;
revoke all on function public.memberships_structure_check(),
  public.memberships_reporting_loop_check() from public, anon, authenticated;

create trigger memberships_structure_check
  before insert or update of job_title_id, primary_unit_id, manager_user_id on public.memberships
  for each row execute function public.memberships_structure_check();
create trigger memberships_reporting_loop_check
  after insert or update of manager_user_id on public.memberships
  for each row execute function public.memberships_reporting_loop_check();
