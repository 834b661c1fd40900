#!/usr/bin/env bash
# Runs a meeting-room test inside the network namespace that meet/tests/netns-run.sh made: a
# backend of its own (database, gateway, Deno functions) whose grants point at a korvi-meet on
# the namespace's address, then the test with KORVI_TEST_ENV set.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
dir="$(mktemp -d)"
meet=""
cleanup() {
  [ -n "$meet" ] && kill "$meet" 2>/dev/null || true
  "$ROOT/scripts/testenv.sh" down "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
export KORVI_MEET_HOST="$KORVI_TEST_HOST_ADDR"
"$ROOT/scripts/testenv.sh" up "$dir"
port="$(sed -n 's/^KORVI_MEET_PORT=//p' "$dir/env")"
KORVI_MEET_BIND="$KORVI_TEST_HOST_ADDR" KORVI_MEET_PORT="$port" \
  KORVI_MEET_API_KEY="$(sed -n 's/^KORVI_MEET_API_KEY=//p' "$dir/env")" \
  KORVI_MEET_API_SECRET="$(sed -n 's/^KORVI_MEET_API_SECRET=//p' "$dir/env")" \
  "$KORVI_MEET_BIN" >"$dir/meet.log" 2>&1 &
meet=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://$KORVI_TEST_HOST_ADDR:$port/rtc/validate" && break
  sleep 0.1
done
KORVI_TEST_ENV="$dir/env" "$@"
