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

-- Structure: units with their leads and members, job titles with their reporting line,
-- each person's title and primary unit, and a few work phones. A company that already
-- has units keeps its structure.
do $$
declare
  c record;
  v_org uuid;
begin
  if to_regclass('public.org_units') is null or to_regclass('public.job_titles') is null then
    return;
  end if;

  create temp table seed_units (
    company text, ref text, name text, kind text, parent text, lead text, color text, icon text,
    description text
  ) on commit drop;
  insert into seed_units values
    ('andesur', 'ops', 'Operaciones', 'department', null, 'javier.fernandez@andesur.example', 'teal', 'truck',
     'Planificación y ejecución de los despachos nacionales e internacionales.'),
    ('andesur', 'transporte', 'Transporte', 'area', 'ops', 'carmen.lopez@andesur.example', 'sky', 'truck',
     'Rutas, conductores y coordinación con clientes.'),
    ('andesur', 'flota-norte', 'Flota Norte', 'team', 'transporte', 'alejandro.sanchez@andesur.example', 'orange', 'wrench',
     'Mantención y turnos de la flota de Antofagasta y Calama.'),
    ('andesur', 'ayf', 'Administración y Finanzas', 'department', null, 'marta.gomez@andesur.example', 'indigo', 'wallet',
     null),
    ('andesur', 'facturacion', 'Facturación', 'team', 'ayf', 'elena.ruiz@andesur.example', 'violet', 'briefcase',
     'Emisión de facturas, notas de crédito y cobranza.'),
    ('andesur', 'comercial', 'Comercial Europa', 'area', null, 'sergio.diaz@andesur.example', 'rose', 'megaphone',
     'Clientes y agentes de carga desde la oficina de Madrid.'),
    ('brisamar', 'estudio', 'Estudio Creativo', 'department', null, 'daniel.munoz@brisamar.example', 'fuchsia', 'palette',
     'Dirección de arte, identidad y producción gráfica.'),
    ('brisamar', 'identidad', 'Identidad Visual', 'team', 'estudio', 'isabel.alvarez@brisamar.example', 'emerald', 'palette',
     null),
    ('brisamar', 'produccion', 'Producción', 'team', 'estudio', 'raul.dominguez@brisamar.example', 'lime', 'wrench',
     'Imprenta, proveedores y entregas.'),
    ('brisamar', 'cuentas', 'Cuentas y Clientes', 'area', null, 'laura.hernandez@brisamar.example', 'slate', 'headphones',
     'Propuestas, presupuestos y relación con clientes.');

  create temp table seed_unit_people (company text, unit text, email text) on commit drop;
  insert into seed_unit_people values
    ('andesur', 'ops', 'javier.fernandez@andesur.example'), ('andesur', 'ops', 'carmen.lopez@andesur.example'),
    ('andesur', 'ops', 'alejandro.sanchez@andesur.example'), ('andesur', 'transporte', 'carmen.lopez@andesur.example'),
    ('andesur', 'transporte', 'alejandro.sanchez@andesur.example'), ('andesur', 'flota-norte', 'alejandro.sanchez@andesur.example'),
    ('andesur', 'ayf', 'marta.gomez@andesur.example'), ('andesur', 'ayf', 'pablo.jimenez@andesur.example'),
    ('andesur', 'ayf', 'elena.ruiz@andesur.example'), ('andesur', 'facturacion', 'elena.ruiz@andesur.example'),
    ('andesur', 'facturacion', 'pablo.jimenez@andesur.example'), ('andesur', 'comercial', 'sergio.diaz@andesur.example'),
    ('andesur', 'comercial', 'lucia.martin@andesur.example'),
    ('brisamar', 'estudio', 'daniel.munoz@brisamar.example'), ('brisamar', 'estudio', 'isabel.alvarez@brisamar.example'),
    ('brisamar', 'estudio', 'raul.dominguez@brisamar.example'), ('brisamar', 'identidad', 'isabel.alvarez@brisamar.example'),
    ('brisamar', 'produccion', 'raul.dominguez@brisamar.example'), ('brisamar', 'cuentas', 'laura.hernandez@brisamar.example'),
    ('brisamar', 'cuentas', 'sergio.diaz@andesur.example');

  create temp table seed_titles (company text, name text, reports_to text) on commit drop;
  insert into seed_titles values
    ('andesur', 'Gerenta General', null),
    ('andesur', 'Jefe de Operaciones', 'Gerenta General'),
    ('andesur', 'Coordinadora de Transporte', 'Jefe de Operaciones'),
    ('andesur', 'Supervisor de Flota', 'Coordinadora de Transporte'),
    ('andesur', 'Jefa de Administración y Finanzas', 'Gerenta General'),
    ('andesur', 'Analista Contable', 'Jefa de Administración y Finanzas'),
    ('andesur', 'Encargada de Facturación', 'Jefa de Administración y Finanzas'),
    ('andesur', 'Ejecutivo Comercial Europa', 'Gerenta General'),
    ('brisamar', 'Directora', null),
    ('brisamar', 'Director Creativo', 'Directora'),
    ('brisamar', 'Diseñadora Senior', 'Director Creativo'),
    ('brisamar', 'Productor Gráfico', 'Director Creativo'),
    ('brisamar', 'Consultor Externo', 'Directora');

  create temp table seed_person_place (company text, email text, title text, unit text, phone text, show boolean)
    on commit drop;
  insert into seed_person_place values
    ('andesur', 'lucia.martin@andesur.example', 'Gerenta General', null, '+56 2 2940 1181', true),
    ('andesur', 'javier.fernandez@andesur.example', 'Jefe de Operaciones', 'ops', '+56 9 6123 4410', true),
    ('andesur', 'carmen.lopez@andesur.example', 'Coordinadora de Transporte', 'transporte', '+56 9 7345 2290', true),
    ('andesur', 'alejandro.sanchez@andesur.example', 'Supervisor de Flota', 'flota-norte', '+56 9 5512 0874', false),
    ('andesur', 'marta.gomez@andesur.example', 'Jefa de Administración y Finanzas', 'ayf', '+56 2 2940 1185', true),
    ('andesur', 'pablo.jimenez@andesur.example', 'Analista Contable', 'facturacion', null, false),
    ('andesur', 'elena.ruiz@andesur.example', 'Encargada de Facturación', 'facturacion', '+56 2 2940 1187', true),
    ('andesur', 'sergio.diaz@andesur.example', 'Ejecutivo Comercial Europa', 'comercial', '+34 912 345 678', true),
    ('brisamar', 'laura.hernandez@brisamar.example', 'Directora', 'cuentas', '+56 32 268 4411', true),
    ('brisamar', 'daniel.munoz@brisamar.example', 'Director Creativo', 'estudio', '+56 9 8821 3345', true),
    ('brisamar', 'isabel.alvarez@brisamar.example', 'Diseñadora Senior', 'identidad', null, false),
    ('brisamar', 'raul.dominguez@brisamar.example', 'Productor Gráfico', 'produccion', '+56 9 6677 1020', false),
    ('brisamar', 'sergio.diaz@andesur.example', 'Consultor Externo', 'cuentas', null, false);

  for c in select distinct company from seed_units loop
    select id into v_org from public.organizations where slug = c.company;
    if v_org is null or exists (select 1 from public.org_units where org_id = v_org) then
      continue;
    end if;
    create temp table seed_unit_ids on commit drop as
      select u.ref, gen_random_uuid() as id from seed_units u where u.company = c.company;
    -- Parents first: insert in tree order.
    insert into public.org_units (id, org_id, name, kind, parent_id, lead_user_id, color, icon, description,
                                  created_at)
    select i.id, v_org, u.name, u.kind, p.id, lu.id, u.color, u.icon, u.description, now() - interval '20 days'
    from seed_units u
    join seed_unit_ids i on i.ref = u.ref
    left join seed_unit_ids p on p.ref = u.parent
    left join auth.users lu on lu.email = u.lead
    where u.company = c.company and u.parent is null;
    insert into public.org_units (id, org_id, name, kind, parent_id, lead_user_id, color, icon, description,
                                  created_at)
    select i.id, v_org, u.name, u.kind, p.id, lu.id, u.color, u.icon, u.description, now() - interval '20 days'
    from seed_units u
    join seed_unit_ids i on i.ref = u.ref
    join seed_unit_ids p on p.ref = u.parent
    left join auth.users lu on lu.email = u.lead
    where u.company = c.company and u.parent is not null
    order by (select count(*) from seed_units x where x.company = c.company and x.ref = u.parent and x.parent is not null);

    insert into public.org_unit_members (unit_id, user_id, org_id, added_at)
    select i.id, usr.id, v_org, now() - interval '20 days'
    from seed_unit_people p
    join seed_unit_ids i on i.ref = p.unit
    join auth.users usr on usr.email = p.email
    where p.company = c.company
    on conflict do nothing;

    insert into public.job_titles (org_id, name) select v_org, t.name from seed_titles t where t.company = c.company;
    update public.job_titles jt set reports_to_id = boss.id
    from seed_titles t
    join public.job_titles boss on boss.org_id = v_org and boss.name = t.reports_to
    where t.company = c.company and jt.org_id = v_org and jt.name = t.name;

    update public.memberships ms
    set job_title_id = jt.id, primary_unit_id = i.id, show_phone = pp.show
    from seed_person_place pp
    join auth.users u on u.email = pp.email
    left join public.job_titles jt on jt.org_id = v_org and jt.name = pp.title
    left join seed_unit_ids i on i.ref = pp.unit
    where pp.company = c.company and ms.org_id = v_org and ms.user_id = u.id;

    insert into public.member_contacts (membership_id, org_id, user_id, work_phone)
    select ms.id, v_org, ms.user_id, pp.phone
    from seed_person_place pp
    join auth.users u on u.email = pp.email
    join public.memberships ms on ms.org_id = v_org and ms.user_id = u.id
    where pp.company = c.company and pp.phone is not null
    on conflict (membership_id) do nothing;
    drop table seed_unit_ids;
  end loop;
end
$$;

-- Conversations: open, private and unit channels, direct conversations and groups, with
-- three weeks of working-day talk (replies, mentions, reactions, an edit or two, a
-- deleted message), read marks that leave some conversations unread, and the
-- notifications those mentions and direct messages produced. A company that already has
-- conversations keeps them.
do $$
declare
  c record;
  cv record;
  x record;
  l record;
  v_org uuid;
  v_conv uuid;
  v_members uuid[];
  v_names text[];
  v_unit uuid;
  v_day date;
  v_days integer := 21;
  v_at timestamptz;
  v_first uuid;
  v_msg uuid;
  v_sender integer;
  v_mention integer;
  v_body text;
  v_n integer := 0;
  v_exchanges integer;
  v_templates integer;
  v_k integer;
  v_clients text[];
  v_places text[];
begin
  if to_regclass('public.messages') is null or to_regclass('public.conversations') is null then
    return;
  end if;

  -- members: e-mails, the creator first; unit: the unit whose channel it is.
  create temp table seed_convs (
    company text, ref text, kind text, name text, topic text, unit text, members text[],
    per_day integer   -- exchanges on a working day
  ) on commit drop;
  insert into seed_convs values
    ('andesur', 'general', 'public', 'general', 'Avisos y conversación de todo el equipo de Andesur',
     null, array['lucia.martin@andesur.example', 'javier.fernandez@andesur.example', 'carmen.lopez@andesur.example',
                 'alejandro.sanchez@andesur.example', 'marta.gomez@andesur.example', 'pablo.jimenez@andesur.example',
                 'elena.ruiz@andesur.example', 'sergio.diaz@andesur.example'], 1),
    ('andesur', 'despachos', 'public', 'despachos-diarios', 'Estado de los despachos del día',
     null, array['carmen.lopez@andesur.example', 'javier.fernandez@andesur.example', 'alejandro.sanchez@andesur.example',
                 'lucia.martin@andesur.example', 'elena.ruiz@andesur.example'], 2),
    ('andesur', 'puerto', 'public', 'proyecto-puerto-san-antonio', 'Nuevo centro de consolidación en San Antonio',
     null, array['javier.fernandez@andesur.example', 'carmen.lopez@andesur.example', 'marta.gomez@andesur.example'], 1),
    ('andesur', 'gerencia', 'private', 'gerencia', null,
     null, array['lucia.martin@andesur.example', 'javier.fernandez@andesur.example', 'marta.gomez@andesur.example'], 1),
    ('andesur', 'ops', 'department', 'operaciones', 'Planificación y ejecución de los despachos nacionales e internacionales.',
     'Operaciones', array['javier.fernandez@andesur.example', 'carmen.lopez@andesur.example',
                          'alejandro.sanchez@andesur.example'], 1),
    ('andesur', 'ayf', 'department', 'administracion-y-finanzas', null,
     'Administración y Finanzas', array['marta.gomez@andesur.example', 'pablo.jimenez@andesur.example',
                                        'elena.ruiz@andesur.example'], 1),
    ('andesur', 'dm-lucia-javier', 'dm', null, null, null,
     array['lucia.martin@andesur.example', 'javier.fernandez@andesur.example'], 1),
    ('andesur', 'dm-lucia-carmen', 'dm', null, null, null,
     array['carmen.lopez@andesur.example', 'lucia.martin@andesur.example'], 1),
    ('andesur', 'dm-marta-pablo', 'dm', null, null, null,
     array['marta.gomez@andesur.example', 'pablo.jimenez@andesur.example'], 1),
    ('andesur', 'grupo-cierre', 'group', 'Cierre de mes', null, null,
     array['marta.gomez@andesur.example', 'elena.ruiz@andesur.example', 'pablo.jimenez@andesur.example',
           'lucia.martin@andesur.example'], 1),
    ('brisamar', 'general', 'public', 'general', 'Todo lo del estudio',
     null, array['laura.hernandez@brisamar.example', 'daniel.munoz@brisamar.example',
                 'isabel.alvarez@brisamar.example', 'raul.dominguez@brisamar.example'], 1),
    ('brisamar', 'inspiracion', 'public', 'inspiración', 'Referencias, tipografías y cosas lindas',
     null, array['isabel.alvarez@brisamar.example', 'daniel.munoz@brisamar.example'], 1),
    ('brisamar', 'propuestas', 'private', 'propuestas-clientes', 'Presupuestos y propuestas en curso',
     null, array['laura.hernandez@brisamar.example', 'daniel.munoz@brisamar.example', 'sergio.diaz@andesur.example'], 1),
    ('brisamar', 'estudio', 'department', 'estudio-creativo', 'Dirección de arte, identidad y producción gráfica.',
     'Estudio Creativo', array['daniel.munoz@brisamar.example', 'isabel.alvarez@brisamar.example',
                               'raul.dominguez@brisamar.example'], 1),
    ('brisamar', 'dm-laura-daniel', 'dm', null, null, null,
     array['laura.hernandez@brisamar.example', 'daniel.munoz@brisamar.example'], 1),
    ('brisamar', 'dm-isabel-raul', 'dm', null, null, null,
     array['isabel.alvarez@brisamar.example', 'raul.dominguez@brisamar.example'], 1),
    ('brisamar', 'grupo-entregas', 'group', null, null, null,
     array['daniel.munoz@brisamar.example', 'isabel.alvarez@brisamar.example', 'raul.dominguez@brisamar.example'], 1);

  -- Short exchanges per conversation: speaker is a position in the member list (1 =
  -- first), reply marks an answer to the exchange's first message, and @{m} mentions the
  -- next member after the speaker. {cliente} and {lugar} vary with the day.
  create temp table seed_talk (company text, conv text, template integer, line integer, speaker integer,
                               reply boolean, body text) on commit drop;
  insert into seed_talk values
    ('andesur', 'general', 1, 1, 1, false, 'Buenos días a todos. Recuerden que el viernes cerramos la semana con desayuno en la sala grande ☕'),
    ('andesur', 'general', 1, 2, 4, true, '¡Ahí estaremos! ¿Llevamos algo?'),
    ('andesur', 'general', 1, 3, 1, true, 'Nada, sólo ganas. Lo organiza Administración.'),
    ('andesur', 'general', 2, 1, 5, false, 'Se actualizó la política de rendición de gastos. Quedó en la carpeta de Empresa.'),
    ('andesur', 'general', 2, 2, 6, true, 'Gracias, Marta. ¿Aplica ya para los viáticos de este mes?'),
    ('andesur', 'general', 2, 3, 5, true, 'Sí, desde el día 1. Cualquier duda me escriben.'),
    ('andesur', 'general', 3, 1, 8, false, 'Saludos desde Madrid. Hoy cerramos la reunión con {cliente}, les cuento a la vuelta.'),
    ('andesur', 'general', 3, 2, 2, false, 'Éxito, Sergio. @{m} ¿tienes a mano la tarifa actualizada por si la pide?'),
    ('andesur', 'general', 3, 3, 3, false, 'La dejé en la carpeta de Comercial, versión de esta semana.'),
    ('andesur', 'general', 4, 1, 7, false, 'Esta tarde hay corte de luz programado en el edificio entre las 15:00 y las 16:00.'),
    ('andesur', 'general', 4, 2, 2, false, 'Gracias por el aviso. Dejo los equipos de despacho con batería.'),
    ('andesur', 'general', 5, 1, 1, false, 'Bienvenidos los nuevos conductores que se suman esta semana a la flota de {lugar} 👋'),
    ('andesur', 'general', 5, 2, 4, true, 'Ya están con su inducción. Mañana salen con ruta acompañada.'),
    ('andesur', 'general', 5, 3, 6, false, '¡Bienvenidos!'),
    ('andesur', 'despachos', 1, 1, 1, false, 'Despacho a {cliente} salió a las 08:40 desde bodega, ruta {lugar}.'),
    ('andesur', 'despachos', 1, 2, 3, true, 'Conductor confirmado, llega antes del mediodía.'),
    ('andesur', 'despachos', 2, 1, 3, false, 'Tenemos un camión detenido en el peaje por revisión de documentos.'),
    ('andesur', 'despachos', 2, 2, 1, true, '@{m} ¿falta la guía de despacho? Te la reenvío ahora.'),
    ('andesur', 'despachos', 2, 3, 2, false, 'Resuelto, ya siguió viaje. Gracias.'),
    ('andesur', 'despachos', 3, 1, 2, false, '{cliente} pide adelantar la entrega de mañana a primera hora. ¿Tenemos capacidad?'),
    ('andesur', 'despachos', 3, 2, 1, true, 'Sí, muevo el turno de {lugar} y queda cubierto.'),
    ('andesur', 'despachos', 3, 3, 2, true, 'Perfecto, les confirmo.'),
    ('andesur', 'despachos', 4, 1, 5, false, 'La factura del despacho a {cliente} ya está emitida. ¿Me confirman la recepción conforme?'),
    ('andesur', 'despachos', 4, 2, 1, true, 'Recepción conforme firmada, la subo ahora.'),
    ('andesur', 'despachos', 5, 1, 3, false, 'Cierre del día: 14 despachos entregados, 1 reprogramado por lluvia en {lugar}.'),
    ('andesur', 'despachos', 5, 2, 4, false, 'Buen día, equipo 💪'),
    ('andesur', 'despachos', 6, 1, 1, false, 'Mañana tenemos tres retiros en el puerto. Necesito dos rampas libres desde las 7.'),
    ('andesur', 'despachos', 6, 2, 3, true, 'Reservadas la 2 y la 4.'),
    ('andesur', 'puerto', 1, 1, 1, false, 'Subí los planos del centro de consolidación con las observaciones del municipio.'),
    ('andesur', 'puerto', 1, 2, 2, true, 'Gracias. El acceso de camiones por el norte me parece mejor que el original.'),
    ('andesur', 'puerto', 2, 1, 3, false, 'La evaluación financiera da un retorno en cuatro años con el volumen de {cliente}.'),
    ('andesur', 'puerto', 2, 2, 1, true, 'Muy bien. @{m} ¿lo presentamos en el comité del jueves?'),
    ('andesur', 'puerto', 3, 1, 2, false, 'Visitamos el terreno con la constructora. Fotos en la carpeta del proyecto.'),
    ('andesur', 'gerencia', 1, 1, 1, false, 'Necesito los resultados del mes para la reunión con el directorio del lunes.'),
    ('andesur', 'gerencia', 1, 2, 3, true, 'Los tengo listos el viernes al mediodía.'),
    ('andesur', 'gerencia', 2, 1, 2, false, 'El margen de la ruta {lugar} bajó por el precio del combustible. Propongo revisar la tarifa.'),
    ('andesur', 'gerencia', 2, 2, 1, true, 'De acuerdo. Prepara dos escenarios y lo vemos juntos.'),
    ('andesur', 'gerencia', 3, 1, 3, false, 'La auditoría externa empieza el 15. Les pido reservar una hora cada uno.'),
    ('andesur', 'gerencia', 3, 2, 2, false, 'Anotado.'),
    ('andesur', 'ops', 1, 1, 1, false, 'Turnos de la próxima semana publicados. Revisen si hay choques con vacaciones.'),
    ('andesur', 'ops', 1, 2, 3, true, 'En Flota Norte falta cubrir el jueves en la tarde.'),
    ('andesur', 'ops', 1, 3, 1, true, 'Lo cubro con el equipo de {lugar}.'),
    ('andesur', 'ops', 2, 1, 2, false, 'El camión 12 entra a mantención mañana. @{m} ¿puedes reasignar sus rutas?'),
    ('andesur', 'ops', 2, 2, 3, true, 'Listo, quedan repartidas entre el 7 y el 9.'),
    ('andesur', 'ops', 3, 1, 3, false, 'Checklist de seguridad completado en todos los vehículos de la flota ✅'),
    ('andesur', 'ops', 3, 2, 1, false, 'Excelente trabajo.'),
    ('andesur', 'ayf', 1, 1, 1, false, 'Recordatorio: el cierre contable es el último día hábil. Facturas pendientes antes del miércoles.'),
    ('andesur', 'ayf', 1, 2, 3, true, 'Me quedan dos de {cliente}, salen hoy.'),
    ('andesur', 'ayf', 2, 1, 2, false, 'Conciliación bancaria al día. Hay un abono de {cliente} sin identificar.'),
    ('andesur', 'ayf', 2, 2, 3, true, 'Es el pago de la factura 4521, te paso el comprobante.'),
    ('andesur', 'ayf', 3, 1, 3, false, '@{m} ¿me ayudas a revisar las notas de crédito de la semana?'),
    ('andesur', 'ayf', 3, 2, 1, false, 'Claro, después de almuerzo.'),
    ('andesur', 'dm-lucia-javier', 1, 1, 1, false, 'Javier, ¿tienes cinco minutos para ver el tema de {cliente}?'),
    ('andesur', 'dm-lucia-javier', 1, 2, 2, false, 'Sí, te llamo en diez.'),
    ('andesur', 'dm-lucia-javier', 2, 1, 2, false, 'Te dejé el informe de puntualidad de la semana. Estamos en 96 %.'),
    ('andesur', 'dm-lucia-javier', 2, 2, 1, false, '¡Muy bien! Felicita al equipo de mi parte.'),
    ('andesur', 'dm-lucia-carmen', 1, 1, 1, false, 'Lucía, {cliente} quiere ampliar el contrato a la ruta {lugar}.'),
    ('andesur', 'dm-lucia-carmen', 1, 2, 2, false, 'Buenísimo. Prepara la propuesta y la revisamos el jueves.'),
    ('andesur', 'dm-lucia-carmen', 2, 1, 1, false, 'Mañana estoy en terreno toda la mañana, cualquier cosa por aquí.'),
    ('andesur', 'dm-marta-pablo', 1, 1, 1, false, 'Pablo, ¿quedó cargado el libro de compras?'),
    ('andesur', 'dm-marta-pablo', 1, 2, 2, false, 'Sí, falta sólo la factura de combustible de {lugar}.'),
    ('andesur', 'dm-marta-pablo', 2, 1, 2, false, 'Marta, el viernes salgo a las 15:00 por trámite médico. ¿Hay problema?'),
    ('andesur', 'dm-marta-pablo', 2, 2, 1, false, 'Ninguno, que te vaya bien.'),
    ('andesur', 'grupo-cierre', 1, 1, 1, false, 'Armé este grupo para coordinar el cierre de mes sin llenar el canal.'),
    ('andesur', 'grupo-cierre', 1, 2, 2, false, 'Genial. Yo me encargo de las facturas de {cliente}.'),
    ('andesur', 'grupo-cierre', 2, 1, 3, false, 'Provisiones cargadas. @{m} ¿las revisas antes de enviarlas a Lucía?'),
    ('andesur', 'grupo-cierre', 2, 2, 4, false, 'Las veo mañana temprano.'),
    ('brisamar', 'general', 1, 1, 1, false, 'Equipo, el viernes presentamos la propuesta a {cliente}. ¡Vamos con todo!'),
    ('brisamar', 'general', 1, 2, 2, true, 'El moodboard ya está listo para revisión.'),
    ('brisamar', 'general', 2, 1, 4, false, 'Llegaron las pruebas de color de la imprenta. Quedaron en el mesón.'),
    ('brisamar', 'general', 2, 2, 3, true, '¡Las reviso en un rato!'),
    ('brisamar', 'general', 3, 1, 1, false, 'Mañana trabajamos desde la cafetería de {lugar}, cambio de aire 😊'),
    ('brisamar', 'general', 3, 2, 2, false, 'Me apunto.'),
    ('brisamar', 'inspiracion', 1, 1, 1, false, 'Miren esta tipografía para el proyecto de {cliente}, tiene mucha personalidad.'),
    ('brisamar', 'inspiracion', 1, 2, 2, true, 'Me encanta, aunque en tamaños chicos pierde un poco.'),
    ('brisamar', 'inspiracion', 2, 1, 2, false, 'Una referencia de packaging con papel reciclado: https://brisamar.example/ref/packaging'),
    ('brisamar', 'propuestas', 1, 1, 1, false, 'Presupuesto para {cliente} enviado. Quedamos en responder dudas el lunes.'),
    ('brisamar', 'propuestas', 1, 2, 3, true, 'Si quieren, puedo sumar el análisis de competencia que hicimos en {lugar}.'),
    ('brisamar', 'propuestas', 2, 1, 2, false, '@{m} ¿cerramos el alcance del sitio web antes de cotizar la producción?'),
    ('brisamar', 'propuestas', 2, 2, 3, false, 'Sí, mejor. Lo vemos mañana a primera hora.'),
    ('brisamar', 'estudio', 1, 1, 1, false, 'Prioridades de la semana: catálogo de {cliente} y ajustes del logotipo.'),
    ('brisamar', 'estudio', 1, 2, 2, true, 'El logotipo lo tengo para el miércoles.'),
    ('brisamar', 'estudio', 2, 1, 3, false, 'La imprenta pide los archivos en CMYK con sangrado de 3 mm.'),
    ('brisamar', 'estudio', 2, 2, 2, true, 'Ok, los exporto así.'),
    ('brisamar', 'dm-laura-daniel', 1, 1, 1, false, 'Daniel, ¿cómo vamos con la propuesta de {cliente}?'),
    ('brisamar', 'dm-laura-daniel', 1, 2, 2, false, 'Bien encaminada. Te mando un avance en la tarde.'),
    ('brisamar', 'dm-isabel-raul', 1, 1, 1, false, 'Raúl, ¿llegó el papel para las tarjetas?'),
    ('brisamar', 'dm-isabel-raul', 1, 2, 2, false, 'Llega mañana en la mañana.'),
    ('brisamar', 'grupo-entregas', 1, 1, 1, false, 'Entrega de {cliente} confirmada para el jueves en {lugar}.'),
    ('brisamar', 'grupo-entregas', 1, 2, 3, false, 'Reservo el furgón.'),
    ('brisamar', 'grupo-entregas', 1, 3, 2, false, 'Yo llevo las muestras.');

  for c in select * from (values
      ('andesur', array['Viña Santa Elena', 'Frutícola del Maule', 'Retail Austral', 'Minera Los Cóndores',
                        'Agroexport Limarí', 'Distribuidora Pacífico'],
                  array['Santiago–Valparaíso', 'Santiago–Concepción', 'Los Andes–Mendoza', 'San Antonio–Rancagua',
                        'Antofagasta–Calama']),
      ('brisamar', array['Café Tostado Ancla', 'Viña Punta Brava', 'Hotel Mirador del Puerto', 'Librería Puerto Azul',
                         'Cervecera Costa Alta'],
                   array['Cerro Alegre', 'Viña del Mar', 'Concón', 'Cerro Concepción'])
    ) as t (company, clients, places)
  loop
    select id into v_org from public.organizations where slug = c.company;
    if v_org is null or exists (select 1 from public.conversations where org_id = v_org) then
      continue;
    end if;
    v_clients := c.clients;
    v_places := c.places;

    for cv in select * from seed_convs where company = c.company loop
      select array_agg(u.id order by m.ord), array_agg(p.full_name order by m.ord)
      into v_members, v_names
      from unnest(cv.members) with ordinality as m (email, ord)
      join auth.users u on u.email = m.email
      join public.profiles p on p.id = u.id;
      select id into v_unit from public.org_units where org_id = v_org and name = cv.unit;

      insert into public.conversations (org_id, kind, name, topic, unit_id, dm_key, created_by, created_at)
      values (v_org, cv.kind, cv.name, cv.topic, case when cv.kind = 'department' then v_unit end,
              case when cv.kind = 'dm' then least(v_members[1]::text, v_members[2]::text) || ':'
                                           || greatest(v_members[1]::text, v_members[2]::text) end,
              v_members[1], now() - interval '22 days')
      returning id into v_conv;
      insert into public.conversation_members (conversation_id, user_id, org_id, role, joined_at)
      select v_conv, m.id, v_org, case when m.ord = 1 and cv.kind <> 'dm' then 'owner' else 'member' end,
             now() - interval '22 days'
      from unnest(v_members) with ordinality as m (id, ord);

      select count(distinct template) into v_templates from seed_talk
      where company = c.company and conv = cv.ref;
      -- Direct conversations and groups talk every other day; channels every day.
      for d in reverse v_days .. 0 loop
        v_day := (now() at time zone 'America/Santiago')::date - d;
        continue when extract(isodow from v_day) in (6, 7);
        continue when cv.kind in ('dm', 'group') and d % 2 = 1;
        for e in 1 .. cv.per_day loop
          v_k := 1 + (d * 3 + e + length(cv.ref)) % v_templates;
          v_at := (v_day + make_time(9 + (d * 5 + e * 3 + length(cv.ref)) % 8, (d * 7 + e * 11) % 60, 0))
                  at time zone 'America/Santiago';
          continue when v_at > now() - interval '20 minutes';
          v_first := null;
          for l in select * from seed_talk
                   where company = c.company and conv = cv.ref and template = v_k order by line loop
            v_sender := 1 + (l.speaker - 1) % cardinality(v_members);
            v_mention := 1 + v_sender % cardinality(v_members);
            v_body := replace(replace(replace(l.body,
                        '{cliente}', v_clients[1 + (d + v_k) % cardinality(v_clients)]),
                        '{lugar}', v_places[1 + (d * 2 + v_k) % cardinality(v_places)]),
                        '@{m}', '@' || v_names[v_mention]);
            v_msg := gen_random_uuid();
            v_n := v_n + 1;
            insert into public.messages (id, org_id, conversation_id, sender_id, body, parent_id, mentions,
                                         created_at, edited_at)
            values (v_msg, v_org, v_conv, v_members[v_sender], v_body,
                    case when l.reply then v_first end,
                    case when l.body like '%@{m}%' then array[v_members[v_mention]] else '{}' end,
                    v_at, case when v_n % 23 = 0 then v_at + interval '3 minutes' end);
            v_first := coalesce(v_first, v_msg);
            -- Some messages get a reaction or two from the others.
            if v_n % 4 = 0 and cardinality(v_members) > 1 then
              insert into public.message_reactions (message_id, user_id, emoji, org_id, conversation_id, created_at)
              values (v_msg, v_members[v_mention], (array['👍', '✅', '🎉', '😂', '❤️', '🙌'])[1 + v_n % 6],
                      v_org, v_conv, v_at + interval '2 minutes');
            end if;
            if v_n % 9 = 0 and cardinality(v_members) > 2 then
              insert into public.message_reactions (message_id, user_id, emoji, org_id, conversation_id, created_at)
              values (v_msg, v_members[1 + (v_sender + 1) % cardinality(v_members)], '👍', v_org, v_conv,
                      v_at + interval '4 minutes')
              on conflict do nothing;
            end if;
            v_at := v_at + make_interval(mins => 2 + (v_n * 7) % 10);
          end loop;
        end loop;
      end loop;
    end loop;

    -- One message taken back, as the product deletes: the row stays, the content goes.
    update public.messages set deleted_at = created_at + interval '1 minute', body = '', mentions = '{}'
    where id = (select m.id from public.messages m join public.conversations cc on cc.id = m.conversation_id
                where m.org_id = v_org and cc.name = 'general' and m.parent_id is null
                order by m.created_at limit 1 offset 3);

    -- Read marks: most people are up to date; some conversations wait with a few unread
    -- messages (the demo's owners among them), and a muted one.
    update public.conversation_members cm
    set last_read_at = coalesce(
          (select max(m.created_at) - case (abs(hashtext(cm.user_id::text || cm.conversation_id::text)) % 5)
                                        when 1 then interval '5 hours'
                                        when 2 then interval '2 days'
                                        else interval '0' end
           from public.messages m where m.conversation_id = cm.conversation_id),
          now() - interval '21 days')
    where cm.org_id = v_org;
    update public.conversation_members cm
    set last_read_at = (select max(m.created_at) - interval '1 day' from public.messages m
                        where m.conversation_id = cm.conversation_id)
    from public.conversations cc, auth.users u
    where cc.id = cm.conversation_id and u.id = cm.user_id and cm.org_id = v_org
      and ((u.email = 'lucia.martin@andesur.example' and cc.name in ('despachos-diarios', 'gerencia'))
        or (u.email = 'laura.hernandez@brisamar.example' and cc.name in ('general', 'propuestas-clientes')));
    update public.conversation_members cm set muted = true
    from public.conversations cc, auth.users u
    where cc.id = cm.conversation_id and u.id = cm.user_id and cm.org_id = v_org
      and u.email in ('sergio.diaz@andesur.example', 'raul.dominguez@brisamar.example') and cc.name = 'general';
  end loop;

  -- The bell shows those mentions and direct messages at their time; the older ones read.
  update public.notifications n
  set created_at = m.created_at,
      read_at = case when m.created_at < now() - interval '2 days' then m.created_at + interval '1 hour' end
  from public.messages m
  where m.id = (n.link ->> 'message_id')::uuid and n.created_at > m.created_at;
end
$$;

-- Calendar: about a month of events around today for each company (daily stand-ups,
-- weekly one-to-ones, monthly reviews, all-day holidays, events entered in other zones),
-- attendees with every kind of answer, reminders, and two events per company with a
-- video meeting made by the product's own function. Wall times are read in each event's
-- zone, so a series stays at its hour across daylight-saving changes. A company that
-- already has events keeps them.
create or replace function pg_temp.seed_workday(d date) returns date
language sql immutable as $$
  select d + case extract(isodow from d)::int when 6 then 2 when 7 then 1 else 0 end
$$;

do $$
declare
  v_today date := (now() at time zone 'America/Santiago')::date;
  v_monday date := v_today - (extract(isodow from v_today)::int - 1);
  c record;
  e record;
  v_org uuid;
  v_id uuid;
begin
  if to_regclass('public.calendar_events') is null or to_regclass('public.meetings') is null
     or to_regclass('public.memberships') is null then
    return;
  end if;

  create temp table seed_events (
    company text not null,
    ref text not null,
    creator text not null,        -- e-mail
    calendar text not null,
    title text not null,
    day date not null,            -- first day (of the series) in the event's zone
    start_time time,              -- null for all-day events
    end_time time,
    days integer not null default 1,  -- all-day events: how many days
    timezone text not null default 'America/Santiago',
    rrule text,
    until_day date,
    location text,
    description text,
    color text,
    skip_days integer[],          -- series: occurrences removed, as day offsets from `day`
    video boolean not null default false,
    primary key (company, ref)
  ) on commit drop;

  insert into seed_events (company, ref, creator, calendar, title, day, start_time, end_time, days,
                           timezone, rrule, until_day, location, description, color, skip_days, video)
  values
    -- Andesur Logística
    ('andesur', 'standup', 'javier.fernandez@andesur.example', 'org', 'Stand-up de operaciones',
     v_monday - 21, '09:00', '09:15', 1, 'America/Santiago', 'FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,WE,FR', null,
     null, 'Quince minutos: despachos del día, incidencias y bloqueos.', null, array[18], true),
    ('andesur', 'kpis', 'lucia.martin@andesur.example', 'org', 'Revisión mensual de indicadores',
     v_monday - 26, '11:00', '12:30', 1, 'America/Santiago', 'FREQ=MONTHLY;INTERVAL=1', null,
     'Sala Cordillera', E'Cumplimiento de entregas, costos por ruta y reclamos.\nTraer el tablero actualizado.', null, null, false),
    ('andesur', 'comite', 'lucia.martin@andesur.example', 'org', 'Comité de dirección',
     v_today + 1, '16:00', '17:00', 1, 'America/Santiago', null, null,
     null, 'Presupuesto del segundo semestre y apertura de la ruta norte.', null, null, true),
    ('andesur', 'capacitacion', 'javier.fernandez@andesur.example', 'org', 'Capacitación en seguridad de bodega',
     v_today + 3, '15:00', '17:00', 1, 'America/Santiago', null, null,
     'Bodega Quilicura', 'Uso de grúa horquilla y rutas de evacuación. Obligatoria para el turno tarde.', null, null, false),
    ('andesur', 'inventario', 'lucia.martin@andesur.example', 'org', 'Inventario general',
     v_today + 10, null, null, 2, 'America/Santiago', null, null,
     'Bodega Quilicura', 'No se programan despachos durante el inventario.', '#D97706', null, false),
    ('andesur', 'almuerzo', 'marta.gomez@andesur.example', 'org', 'Almuerzo de equipo',
     v_today - 5, '13:00', '14:30', 1, 'America/Santiago', null, null,
     'Restaurante Liguria, Providencia', null, null, null, false),
    ('andesur', 'proveedor', 'sergio.diaz@andesur.example', 'personal', 'Visita a proveedor de embalajes',
     v_today + 2, '10:00', '11:30', 1, 'Europe/Madrid', null, null,
     'Polígono Industrial de Coslada, Madrid', 'Cotización de cajas reforzadas para exportación.', null, null, false),
    ('andesur', 'uno-a-uno', 'marta.gomez@andesur.example', 'personal', '1:1 Marta y Pablo',
     v_monday - 11, '10:00', '10:30', 1, 'America/Santiago', 'FREQ=WEEKLY;INTERVAL=1;BYDAY=TH', v_today + 45,
     null, null, null, null, false),
    ('andesur', 'foco', 'lucia.martin@andesur.example', 'personal', 'Bloque de concentración',
     v_monday - 14, '08:00', '09:00', 1, 'America/Santiago', 'FREQ=WEEKLY;INTERVAL=1;BYDAY=TU,TH', null,
     null, null, null, null, false),
    ('andesur', 'medico', 'carmen.lopez@andesur.example', 'personal', 'Control médico',
     v_today + 4, '08:30', '09:30', 1, 'America/Santiago', null, null,
     'Clínica Santa María', null, null, null, false),
    ('andesur', 'cierre', 'alejandro.sanchez@andesur.example', 'personal', 'Cierre de facturación',
     v_today + 7, '18:00', '18:00', 1, 'America/Santiago', null, null,
     null, 'Recordatorio: enviar las facturas del mes antes de esta hora.', null, null, false),
    -- Brisamar Estudio
    ('brisamar', 'daily', 'daniel.munoz@brisamar.example', 'org', 'Daily de diseño',
     v_monday - 14, '09:30', '09:45', 1, 'America/Santiago', 'FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,TU,WE,TH,FR', null,
     null, 'Qué hice ayer, qué haré hoy, qué me bloquea.', null, array[9], false),
    ('brisamar', 'proyectos', 'laura.hernandez@brisamar.example', 'org', 'Revisión mensual de proyectos',
     v_monday - 17, '15:00', '16:30', 1, 'America/Santiago', 'FREQ=MONTHLY;INTERVAL=1', null,
     'Sala de reuniones del estudio', 'Avance, horas y facturación de cada proyecto.', null, null, false),
    ('brisamar', 'bogota', 'daniel.munoz@brisamar.example', 'org', 'Presentación de identidad a cliente de Bogotá',
     v_today + 2, '10:00', '11:00', 1, 'America/Bogota', null, null,
     null, 'Propuesta de logotipo y paleta para Café Montaña.', null, null, true),
    ('brisamar', 'mexico', 'laura.hernandez@brisamar.example', 'org', 'Revisión de maqueta con cliente de Ciudad de México',
     v_today + 6, '12:00', '13:00', 1, 'America/Mexico_City', null, null,
     null, 'Segunda ronda de la web de Textiles Anáhuac.', null, null, true),
    ('brisamar', 'taller', 'laura.hernandez@brisamar.example', 'org', 'Taller de tipografía',
     v_today + 9, '15:00', '17:00', 1, 'America/Santiago', null, null,
     'Estudio Valparaíso', 'Traer muestras impresas.', null, null, false),
    ('brisamar', 'kickoff', 'laura.hernandez@brisamar.example', 'org', 'Kickoff con Andesur',
     v_today + 8, '11:00', '12:00', 1, 'America/Santiago', null, null,
     null, 'Rediseño de la señalética de bodegas.', null, null, false),
    ('brisamar', 'feria', 'laura.hernandez@brisamar.example', 'personal', 'Feria de diseño de Buenos Aires',
     v_today + 15, null, null, 3, 'America/Argentina/Buenos_Aires', null, null,
     'Centro Costa Salguero', null, null, null, false),
    ('brisamar', 'dentista', 'isabel.alvarez@brisamar.example', 'personal', 'Dentista',
     v_today + 1, '18:00', '19:00', 1, 'America/Santiago', null, null,
     null, null, null, null, false),
    ('brisamar', 'entrega', 'raul.dominguez@brisamar.example', 'personal', 'Entrega de ilustraciones',
     v_today - 3, '17:00', '18:00', 1, 'America/Santiago', null, null,
     null, null, null, null, false);

  -- Holidays of Chile that never move, on both company calendars.
  insert into seed_events (company, ref, creator, calendar, title, day, days, color)
  select co.company, 'feriado-' || h.day, co.owner, 'org', 'Feriado: ' || h.name, h.day, 1, '#DC2626'
  from (values ('andesur', 'lucia.martin@andesur.example'),
               ('brisamar', 'laura.hernandez@brisamar.example')) as co (company, owner),
       lateral (
         select make_date(y, m, d) as day, name
         from generate_series(extract(year from v_today)::int - 1, extract(year from v_today)::int + 1) as y,
              (values (1, 1, 'Año Nuevo'), (5, 1, 'Día del Trabajo'), (5, 21, 'Día de las Glorias Navales'),
                      (7, 16, 'Virgen del Carmen'), (8, 15, 'Asunción de la Virgen'),
                      (9, 18, 'Independencia Nacional'), (9, 19, 'Día de las Glorias del Ejército'),
                      (11, 1, 'Día de Todos los Santos'), (12, 8, 'Inmaculada Concepción'),
                      (12, 25, 'Navidad')) as f (m, d, name)
       ) h
  where h.day between v_today - 14 and v_today + 45;

  -- One-off meetings fall on working days; holidays and trips keep their dates.
  update seed_events set day = pg_temp.seed_workday(day)
  where rrule is null and ref not like 'feriado-%' and ref <> 'feria';

  create temp table seed_attendees (company text, ref text, email text, response text) on commit drop;
  insert into seed_attendees values
    ('andesur', 'standup', 'carmen.lopez@andesur.example', 'accepted'),
    ('andesur', 'standup', 'alejandro.sanchez@andesur.example', 'accepted'),
    ('andesur', 'standup', 'marta.gomez@andesur.example', 'tentative'),
    ('andesur', 'standup', 'pablo.jimenez@andesur.example', 'pending'),
    ('andesur', 'kpis', 'javier.fernandez@andesur.example', 'accepted'),
    ('andesur', 'kpis', 'marta.gomez@andesur.example', 'accepted'),
    ('andesur', 'kpis', 'sergio.diaz@andesur.example', 'declined'),
    ('andesur', 'comite', 'javier.fernandez@andesur.example', 'accepted'),
    ('andesur', 'comite', 'marta.gomez@andesur.example', 'pending'),
    ('andesur', 'comite', 'sergio.diaz@andesur.example', 'tentative'),
    ('andesur', 'capacitacion', 'carmen.lopez@andesur.example', 'pending'),
    ('andesur', 'capacitacion', 'alejandro.sanchez@andesur.example', 'accepted'),
    ('andesur', 'capacitacion', 'pablo.jimenez@andesur.example', 'declined'),
    ('andesur', 'capacitacion', 'elena.ruiz@andesur.example', 'pending'),
    ('andesur', 'almuerzo', 'elena.ruiz@andesur.example', 'accepted'),
    ('andesur', 'almuerzo', 'pablo.jimenez@andesur.example', 'accepted'),
    ('andesur', 'proveedor', 'lucia.martin@andesur.example', 'pending'),
    ('andesur', 'uno-a-uno', 'pablo.jimenez@andesur.example', 'accepted'),
    ('brisamar', 'daily', 'isabel.alvarez@brisamar.example', 'accepted'),
    ('brisamar', 'daily', 'raul.dominguez@brisamar.example', 'accepted'),
    ('brisamar', 'daily', 'laura.hernandez@brisamar.example', 'tentative'),
    ('brisamar', 'proyectos', 'daniel.munoz@brisamar.example', 'accepted'),
    ('brisamar', 'proyectos', 'isabel.alvarez@brisamar.example', 'pending'),
    ('brisamar', 'bogota', 'laura.hernandez@brisamar.example', 'accepted'),
    ('brisamar', 'bogota', 'isabel.alvarez@brisamar.example', 'pending'),
    ('brisamar', 'mexico', 'daniel.munoz@brisamar.example', 'accepted'),
    ('brisamar', 'mexico', 'raul.dominguez@brisamar.example', 'declined'),
    ('brisamar', 'taller', 'isabel.alvarez@brisamar.example', 'accepted'),
    ('brisamar', 'taller', 'raul.dominguez@brisamar.example', 'pending'),
    ('brisamar', 'kickoff', 'daniel.munoz@brisamar.example', 'accepted'),
    ('brisamar', 'kickoff', 'sergio.diaz@andesur.example', 'pending');

  create temp table seed_reminders (company text, ref text, email text, minutes integer) on commit drop;
  insert into seed_reminders values
    ('andesur', 'standup', 'carmen.lopez@andesur.example', 10),
    ('andesur', 'standup', 'javier.fernandez@andesur.example', 5),
    ('andesur', 'kpis', 'lucia.martin@andesur.example', 1440),
    ('andesur', 'kpis', 'marta.gomez@andesur.example', 30),
    ('andesur', 'comite', 'lucia.martin@andesur.example', 15),
    ('andesur', 'comite', 'javier.fernandez@andesur.example', 10),
    ('andesur', 'capacitacion', 'alejandro.sanchez@andesur.example', 60),
    ('andesur', 'inventario', 'lucia.martin@andesur.example', 1440),
    ('andesur', 'proveedor', 'sergio.diaz@andesur.example', 30),
    ('andesur', 'uno-a-uno', 'marta.gomez@andesur.example', 5),
    ('andesur', 'medico', 'carmen.lopez@andesur.example', 60),
    ('andesur', 'cierre', 'alejandro.sanchez@andesur.example', 0),
    ('brisamar', 'daily', 'isabel.alvarez@brisamar.example', 5),
    ('brisamar', 'proyectos', 'laura.hernandez@brisamar.example', 1440),
    ('brisamar', 'bogota', 'daniel.munoz@brisamar.example', 15),
    ('brisamar', 'bogota', 'laura.hernandez@brisamar.example', 10),
    ('brisamar', 'mexico', 'laura.hernandez@brisamar.example', 10),
    ('brisamar', 'dentista', 'isabel.alvarez@brisamar.example', 60),
    ('brisamar', 'taller', 'isabel.alvarez@brisamar.example', 30);

  create temp table seed_event_ids (company text, ref text, id uuid, primary key (company, ref)) on commit drop;

  for c in select o.id, o.slug from public.organizations o where o.slug in ('andesur', 'brisamar') loop
    if exists (select 1 from public.calendar_events where org_id = c.id) then
      continue;
    end if;
    for e in select * from seed_events s where s.company = c.slug order by s.day, s.ref loop
      insert into public.calendar_events (org_id, created_by, calendar, title, all_day, starts_at, ends_at,
                                          timezone, location, description, rrule, recurrence_until,
                                          exdates, color)
      select c.id, u.id, e.calendar, e.title, e.start_time is null,
             (e.day + coalesce(e.start_time, '00:00')) at time zone e.timezone,
             case when e.start_time is null then (e.day + e.days)::timestamp at time zone e.timezone
                  else (e.day + e.end_time) at time zone e.timezone end,
             e.timezone, e.location, e.description, e.rrule,
             (e.until_day + time '23:59') at time zone e.timezone,
             coalesce((select array_agg((e.day + k + e.start_time) at time zone e.timezone)
                       from unnest(e.skip_days) as k), '{}'),
             e.color
      from auth.users u where u.email = e.creator
      returning id into v_id;
      insert into seed_event_ids values (c.slug, e.ref, v_id);
    end loop;

    -- The organiser of an event with guests takes part too, as the editor does it.
    insert into public.event_attendees (event_id, user_id, org_id, response)
    select distinct i.id, ev.created_by, c.id, 'accepted'
    from seed_event_ids i
    join public.calendar_events ev on ev.id = i.id
    where i.company = c.slug
      and exists (select 1 from seed_attendees a where a.company = i.company and a.ref = i.ref)
    on conflict do nothing;
    insert into public.event_attendees (event_id, user_id, org_id, response)
    select i.id, u.id, c.id, a.response
    from seed_attendees a
    join seed_event_ids i on i.company = a.company and i.ref = a.ref
    join auth.users u on u.email = a.email
    where a.company = c.slug
    on conflict do nothing;

    insert into public.event_reminders (event_id, user_id, org_id, minutes_before)
    select i.id, u.id, c.id, r.minutes
    from seed_reminders r
    join seed_event_ids i on i.company = r.company and i.ref = r.ref
    join auth.users u on u.email = r.email
    where r.company = c.slug
    on conflict do nothing;

    -- Video meetings come from the function the editor calls, as the organiser.
    for e in select i.id, ev.created_by from seed_events s
             join seed_event_ids i on i.company = s.company and i.ref = s.ref
             join public.calendar_events ev on ev.id = i.id
             where s.company = c.slug and s.video loop
      perform set_config('request.jwt.claims',
                         jsonb_build_object('role', 'authenticated', 'sub', e.created_by)::text, true);
      perform public.create_meeting_for_event(e.id);
      perform set_config('request.jwt.claims', '', true);
    end loop;
  end loop;
end
$$;

-- Forms received from the public website, so the console has some to follow up.
do $$
begin
  if to_regclass('public.access_requests') is not null
     and not exists (select 1 from public.access_requests) then
    insert into public.access_requests (kind, full_name, email, phone, company, company_size, message,
                                        status, created_at)
    values
      ('access', 'Rodrigo Salas Vera', 'rodrigo.salas@transportes-sur.example', '+56 9 8765 4321',
       'Transportes del Sur', '51-200',
       'Somos una empresa de transporte con tres sucursales. Nos interesa probar KORVI con el equipo de operaciones.',
       'new', now() - interval '3 hours'),
      ('contact', 'Valentina Rojas', 'vrojas@estudio-rojas.example', null, 'Estudio Rojas', '1-10',
       '¿Se puede usar KORVI sólo para reuniones con clientes externos?', 'new', now() - interval '1 day'),
      ('access', 'Tomás Errázuriz', 'tomas@vinasdelvalle.example', '+56 2 2345 6789',
       'Viñas del Valle', '11-50', null, 'contacted', now() - interval '5 days');
  end if;
end
$$;

select 'demo-account', email, password, full_name, note
from demo_accounts
order by note = 'administración de la plataforma' desc, note, full_name;
