# shellcheck shell=bash
# Database bring-up shared by the local backend and the test environments:
# platform SQL (idempotent, applied every time), then every migration not yet
# recorded, each in its own transaction together with its record.

# korvi_apply_platform URL ROOT
korvi_apply_platform() {
  local url="$1" root="$2" f files=()
  for f in "$root"/backend/platform/[0-9]*.sql; do
    [ -f "$f" ] && files+=(-f "$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  # Roles and their grants are shared by every database of a cluster: two sessions
  # altering them at once fail with "tuple concurrently updated", so scratch databases of
  # one cluster (parallel tests) take turns. The lock is keyed on the cluster's address.
  local key lock
  key="$(printf '%s' "${url%/*}" | cksum | cut -d' ' -f1)"
  lock="${TMPDIR:-/tmp}/korvi-platform-$key.lock"
  # One session for all files (psql names the failing file and line).
  (
    flock 9
    korvi_psql "$url" "${files[@]}" >/dev/null
  ) 9>"$lock" || korvi_die "platform SQL failed"
}

# korvi_apply_migrations URL MIGRATIONS_DIR: prints the ones it applied.
korvi_apply_migrations() {
  local url="$1" dir="$2" f base version name applied record dup
  # Two files with one version would silently shadow each other.
  dup="$(for f in "$dir"/[0-9]*.sql; do [ -f "$f" ] && basename "$f" | cut -d_ -f1; done | sort | uniq -d | head -1)"
  [ -z "$dup" ] || korvi_die "two migrations share version $dup"
  applied="$(korvi_psql "$url" -Atc 'select version from supabase_migrations.schema_migrations')" \
    || korvi_die "cannot read the applied migrations"
  record="$(mktemp)"
  # The version and name are psql variables, quoted by psql itself.
  printf '%s\n' "insert into supabase_migrations.schema_migrations (version, name) values (:'mversion', :'mname');" > "$record"
  for f in "$dir"/[0-9]*.sql; do
    [ -f "$f" ] || continue
    base="$(basename "$f" .sql)"
    version="${base%%_*}"
    name="${base#*_}"
    [ "$name" = "$base" ] && name=""
    if printf '%s\n' "$applied" | grep -qxF -- "$version"; then continue; fi
    if ! korvi_psql "$url" -1 -v mversion="$version" -v mname="$name" -f "$f" -f "$record" >/dev/null; then
      rm -f "$record"
      korvi_die "migration $base failed; nothing of it was applied"
    fi
    echo "$base"
  done
  rm -f "$record"
}
