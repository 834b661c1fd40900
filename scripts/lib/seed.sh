# shellcheck shell=bash
# Demo data: supabase/seed.sql runs once per version of the file (a changed file runs
# again; the seed itself keeps what exists). The generated passwords land in the
# accounts file (mode 600), which also feeds them back so they stay the same.

# korvi_seed URL SEEDFILE ACCOUNTS_FILE
korvi_seed() {
  local url="$1" seed="$2" accounts="$3" hash recorded out
  [ -f "$seed" ] || return 0
  hash="$(sha256sum "$seed" | cut -d' ' -f1)"
  recorded="$(korvi_psql "$url" -At -v p=seed.sql <<'SQL'
select hash from supabase_migrations.seed_files where path = :'p';
SQL
)"
  if [ "$recorded" = "$hash" ] && [ -s "$accounts" ]; then return 0; fi
  korvi_log "loading demo data (supabase/seed.sql)"
  out="$(
    {
      echo "create temp table demo_accounts (email text primary key, password text, full_name text, note text);"
      if [ -s "$accounts" ]; then
        echo "copy demo_accounts (email, password) from stdin;"
        awk -F'\t' 'NF >= 2 && $1 !~ /^#/ { print $1 "\t" $2 }' "$accounts"
        echo '\.'
      fi
      cat "$seed"
      echo
      echo "insert into supabase_migrations.seed_files (path, hash) values ('seed.sql', :'seedhash')"
      echo "  on conflict (path) do update set hash = excluded.hash, applied_at = now();"
    } | korvi_psql "$url" -1 -At -F $'\t' -v seedhash="$hash" -f -
  )" || korvi_die "the demo data could not be loaded"
  (
    umask 077
    {
      echo "# Demo accounts of this installation (generated at seeding; never commit)."
      printf '%s\n' "$out" | awk -F'\t' '$1 == "demo-account" { print $2 "\t" $3 "\t" $4 "\t" $5 }'
    } > "$accounts.tmp"
    mv -f "$accounts.tmp" "$accounts"
    chmod 600 "$accounts"
  )
}
