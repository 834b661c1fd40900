#!/usr/bin/env bash
# Who sees which company rows: for every kind of caller, the rows row security lets through
# on the people and structure tables equal the rows picked by the access helpers themselves
# (is_org_member, shares_org_with, is_platform_admin), whatever form the policies take.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Company A: owner, worker, a suspended worker, someone also in B. Company B: its owner.
# Plus platform staff with no company and an outsider with none.
OWNER="$(new_user owner@a.example 'Olga Owner')"
ANA="$(new_user ana@a.example 'Ana Worker')"
SUS="$(new_user sus@a.example 'Sara Suspendida')"
MIX="$(new_user mix@a.example 'Max Mixto')"
BEA="$(new_user bea@b.example 'Bea Other')"
STAFF="$(new_user staff@korvi.example 'Pia Plataforma')"
OUT="$(new_user out@c.example 'Omar Fuera')"
A="$(new_org "$OWNER" empresa-a 'Empresa A')"
B="$(new_org "$BEA" empresa-b 'Empresa B')"
join_org "$A" "$ANA" worker
join_org "$A" "$SUS" worker
join_org "$A" "$MIX" worker
join_org "$B" "$MIX" worker
q "update public.memberships set status = 'suspended' where user_id = '$SUS'" >/dev/null
q "insert into public.platform_admins (user_id) values ('$STAFF')" >/dev/null
q "insert into public.job_titles (org_id, name) values ('$A', 'Chofer'), ('$B', 'Cajera')" >/dev/null
q "insert into public.org_units (org_id, name) values ('$A', 'Flota'), ('$B', 'Caja')" >/dev/null
# Phones: Ana and Max (in B) show theirs, the others do not.
q "update public.memberships set show_phone = true
   where (user_id = '$ANA') or (user_id = '$MIX' and org_id = '$B')" >/dev/null
q "insert into public.member_contacts (membership_id, org_id, user_id, work_phone)
   select id, org_id, user_id, '+56 9 ' || left(md5(id::text), 8) from public.memberships" >/dev/null

# table|key|who may read it, in terms of the helpers
CASES="memberships|id|user_id = auth.uid() or public.is_org_member(org_id) or public.is_platform_admin()
profiles|id|id = auth.uid() or public.shares_org_with(id) or public.is_platform_admin()
roles|id|public.is_org_member(org_id) or public.is_platform_admin()
job_titles|id|public.is_org_member(org_id) or public.is_platform_admin()
org_units|id|public.is_org_member(org_id) or public.is_platform_admin()
member_contacts|membership_id|user_id = auth.uid() or (public.is_org_member(org_id) and exists (select 1 from public.memberships m where m.id = membership_id and m.show_phone))"

for who in OWNER ANA SUS MIX BEA STAFF OUT; do
  uid="${!who}"
  while IFS='|' read -r table key rule; do
    seen="$(as_user "$uid" "select count(*) || ':' || md5(coalesce(string_agg($key::text, ',' order by $key), '')) from public.$table")"
    meant="$(q "begin;
select set_config('request.jwt.claims', '{\"sub\":\"$uid\",\"role\":\"authenticated\"}', true) \\g /dev/null
select count(*) || ':' || md5(coalesce(string_agg($key::text, ',' order by $key), '')) from public.$table where $rule;
commit;")"
    check "$who reads exactly the $table rows the helpers allow" "$seen" "$meant"
  done <<<"$CASES"
done

# The expectations themselves are not empty: a colleague sees the company, a stranger nothing.
check "Ana sees the four memberships of A" "$(as_user "$ANA" "select count(*) from public.memberships")" "4"
check "Ana sees the shown phones of A and her own" \
  "$(as_user "$ANA" "select count(*) from public.member_contacts")" "1"
check "Max sees phones shown in both companies" \
  "$(as_user "$MIX" "select count(*) from public.member_contacts")" "3"
check "the outsider sees only their own profile" "$(as_user "$OUT" "select count(*) from public.profiles")" "1"
check "the suspended worker sees only their own membership" \
  "$(as_user "$SUS" "select count(*) from public.memberships")" "1"
finish
