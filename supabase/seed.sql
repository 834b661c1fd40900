-- Demo installation for local runs: people of two companies and one member of the
-- platform staff. Safe to run again: existing rows are kept, missing ones are added.
-- Each later section is guarded by the existence of its tables, so the file grows with
-- the schema.
--
-- Passwords are generated here, at seeding time, and reported by the final query. A
-- runner may fill pg_temp.demo_accounts beforehand to keep earlier passwords.

create temp table if not exists demo_accounts (
  email text primary key,
  password text,
  full_name text,
  note text
);

-- Enough of each character class for the product's password rule.
create or replace function pg_temp.demo_password() returns text
language sql volatile as $$
  select string_agg(substr(c.chars, 1 + get_byte(r.b, c.i) % length(c.chars), 1), '' order by c.i)
  from (select gen_random_bytes(14) as b) r,
       lateral (
         select i, case i % 3
                     when 0 then 'ABCDEFGHJKLMNPQRSTUVWXYZ'
                     when 1 then 'abcdefghijkmnopqrstuvwxyz'
                     else '23456789'
                   end as chars
         from generate_series(0, 13) as i
       ) c
$$;

create temp table seed_people (
  email text primary key,
  full_name text not null,
  company text,            -- 'andesur', 'brisamar', or null for platform staff
  timezone text not null,
  presence text not null,
  status_text text
);

insert into seed_people values
  ('lucia.martin@andesur.example',      'Lucía Martín Ortega',      'andesur',  'America/Santiago', 'available', 'Cerrando el trimestre'),
  ('javier.fernandez@andesur.example',  'Javier Fernández Ruiz',    'andesur',  'America/Santiago', 'busy',      null),
  ('carmen.lopez@andesur.example',      'Carmen López García',      'andesur',  'America/Santiago', 'available', 'En terreno hasta las 15:00'),
  ('alejandro.sanchez@andesur.example', 'Alejandro Sánchez Moreno', 'andesur',  'America/Santiago', 'away',      null),
  ('marta.gomez@andesur.example',       'Marta Gómez Navarro',      'andesur',  'America/Santiago', 'available', null),
  ('pablo.jimenez@andesur.example',     'Pablo Jiménez Torres',     'andesur',  'America/Santiago', 'dnd',       'Concentrado, respondo por la tarde'),
  ('elena.ruiz@andesur.example',        'Elena Ruiz Castillo',      'andesur',  'America/Santiago', 'available', null),
  ('sergio.diaz@andesur.example',       'Sergio Díaz Romero',       'andesur',  'Europe/Madrid',    'available', 'Oficina de Madrid'),
  ('laura.hernandez@brisamar.example',  'Laura Hernández Vidal',    'brisamar', 'America/Santiago', 'available', null),
  ('daniel.munoz@brisamar.example',     'Daniel Muñoz Serrano',     'brisamar', 'America/Santiago', 'busy',      'Presentación con cliente'),
  ('isabel.alvarez@brisamar.example',   'Isabel Álvarez Molina',    'brisamar', 'America/Santiago', 'available', null),
  ('raul.dominguez@brisamar.example',   'Raúl Domínguez Gil',       'brisamar', 'America/Santiago', 'away',      null),
  ('patricia.navarro@korvi.example',    'Patricia Navarro Ríos',    null,       'America/Santiago', 'available', null);

-- Who works where, with which role and who they report to. The first owner listed
-- registers the company; a person may belong to both companies.
create temp table seed_memberships (
  email text not null,
  company text not null,
  role_key text not null,
  manager_email text,
  primary key (email, company)
);

insert into seed_memberships values
  ('lucia.martin@andesur.example',      'andesur',  'owner',  null),
  ('javier.fernandez@andesur.example',  'andesur',  'admin',  'lucia.martin@andesur.example'),
  ('carmen.lopez@andesur.example',      'andesur',  'worker', 'javier.fernandez@andesur.example'),
  ('alejandro.sanchez@andesur.example', 'andesur',  'worker', 'javier.fernandez@andesur.example'),
  ('marta.gomez@andesur.example',       'andesur',  'worker', 'lucia.martin@andesur.example'),
  ('pablo.jimenez@andesur.example',     'andesur',  'worker', 'marta.gomez@andesur.example'),
  ('elena.ruiz@andesur.example',        'andesur',  'worker', 'marta.gomez@andesur.example'),
  ('sergio.diaz@andesur.example',       'andesur',  'worker', 'lucia.martin@andesur.example'),
  ('laura.hernandez@brisamar.example',  'brisamar', 'owner',  null),
  ('daniel.munoz@brisamar.example',     'brisamar', 'admin',  'laura.hernandez@brisamar.example'),
  ('isabel.alvarez@brisamar.example',   'brisamar', 'worker', 'daniel.munoz@brisamar.example'),
  ('raul.dominguez@brisamar.example',   'brisamar', 'worker', 'daniel.munoz@brisamar.example'),
  ('sergio.diaz@andesur.example',       'brisamar', 'guest',  'laura.hernandez@brisamar.example');

insert into demo_accounts (email, full_name, note)
select email, full_name,
       case when company is null then 'administración de la plataforma' else company end
from seed_people
on conflict (email) do update set full_name = excluded.full_name, note = excluded.note;

update demo_accounts set password = pg_temp.demo_password() where password is null;

-- Accounts, as the auth service stores them: confirmed e-mail, bcrypt password.
insert into auth.users (instance_id, id, aud, role, email, encrypted_password, email_confirmed_at,
                        raw_app_meta_data, raw_user_meta_data, created_at, updated_at)
select '00000000-0000-0000-0000-000000000000', gen_random_uuid(), 'authenticated', 'authenticated',
       p.email, crypt(d.password, gen_salt('bf', 10)), now() - interval '30 days',
       '{"provider":"email","providers":["email"]}', jsonb_build_object('full_name', p.full_name),
       now() - interval '30 days', now() - interval '30 days'
from seed_people p
join demo_accounts d using (email)
where not exists (select 1 from auth.users u where u.email = p.email);

-- The reported password is the one that works, also for accounts seeded earlier.
update auth.users u
set encrypted_password = crypt(d.password, gen_salt('bf', 10)), updated_at = now()
from demo_accounts d
join seed_people p using (email)
where u.email = d.email
  and u.encrypted_password is distinct from crypt(d.password, u.encrypted_password);

insert into auth.identities (provider_id, user_id, identity_data, provider, created_at, updated_at)
select u.id::text, u.id,
       jsonb_build_object('sub', u.id::text, 'email', u.email, 'email_verified', true, 'phone_verified', false),
       'email', u.created_at, u.created_at
from auth.users u
join seed_people p using (email)
on conflict (provider_id, provider) do nothing;

-- Profiles come from the account trigger; the demo gives them some life.
update public.profiles pr
set timezone = p.timezone, presence = p.presence, status_text = p.status_text
from seed_people p
join auth.users u using (email)
where pr.id = u.id and pr.timezone is null;

-- Platform staff.
do $$
begin
  if to_regclass('public.platform_admins') is not null then
    execute $sql$
      insert into public.platform_admins (user_id)
      select u.id from auth.users u where u.email = 'patricia.navarro@korvi.example'
      on conflict do nothing
    $sql$;
  end if;
end
$$;

-- Companies: registered by their owner through the same function the product calls,
-- so roles and permissions are the standard ones; then the other members join.
do $$
declare
  c record;
  v_org uuid;
begin
  if to_regclass('public.memberships') is null
     or to_regprocedure('public.create_organization(text,text,text,text,text,text,text,text)') is null then
    return;
  end if;
  for c in
    select * from (values
      ('andesur', 'Andesur Logística', 'Andesur Logística SpA', '76.482.915-3', 'America/Santiago',
       'contacto@andesur.example', '+56 2 2940 1180', 'Chile'),
      ('brisamar', 'Brisamar Estudio', 'Estudio de Diseño Brisamar Limitada', '77.105.338-K', 'America/Santiago',
       'hola@brisamar.example', '+56 32 268 4410', 'Chile')
    ) as t (slug, trade_name, legal_name, tax_id, timezone, contact_email, contact_phone, country)
  loop
    select id into v_org from public.organizations where slug = c.slug;
    if v_org is null then
      perform set_config('request.jwt.claims', jsonb_build_object(
        'role', 'authenticated',
        'sub', (select u.id from auth.users u join seed_memberships m using (email)
                where m.company = c.slug and m.role_key = 'owner' limit 1))::text, true);
      v_org := public.create_organization(c.legal_name, c.trade_name, c.slug, c.tax_id, c.timezone,
                                          c.contact_email, c.contact_phone, c.country);
      perform set_config('request.jwt.claims', '', true);
    end if;

    insert into public.memberships (org_id, user_id, role_id, joined_at)
    select v_org, u.id, r.id, now() - interval '21 days'
    from seed_memberships m
    join auth.users u using (email)
    join public.roles r on r.org_id = v_org and r.key = m.role_key
    where m.company = c.slug
    on conflict (org_id, user_id) do nothing;

    update public.memberships ms
    set manager_user_id = boss.id
    from seed_memberships m
    join auth.users u using (email)
    join auth.users boss on boss.email = m.manager_email
    where m.company = c.slug and ms.org_id = v_org and ms.user_id = u.id
      and ms.manager_user_id is null;

    update public.profiles pr
    set last_org_id = v_org
    from seed_people p
    join auth.users u using (email)
    where p.company = c.slug and pr.id = u.id and pr.last_org_id is null;
  end loop;
end
$$;

-- Channels, messages, events and files of both companies join here as their tables
-- land, each section guarded like the ones above.

select 'demo-account', email, password, full_name, note
from demo_accounts
order by note = 'administración de la plataforma' desc, note, full_name;
