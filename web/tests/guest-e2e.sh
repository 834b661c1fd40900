#!/usr/bin/env bash
# The guests' way in, end to end, inside the network namespace that meet/tests/netns-run.sh
# makes (WebRTC offers no loopback candidates): a throwaway backend (cluster, gateway, server
# functions, the join page), korvi-meet on the namespace's address, then guest-e2e.mjs drives
# the guests and the host in headless Chromium.
# Environment: KORVI_GATEWAY_BIN, KORVI_MEET_BIN, KORVI_WEB_DIR, KORVI_TEST_HOST_ADDR.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$ROOT/scripts/lib/pg.sh"
for v in KORVI_GATEWAY_BIN KORVI_MEET_BIN KORVI_WEB_DIR KORVI_TEST_HOST_ADDR; do
  [ -n "${!v:-}" ] || { echo "skipped: $v is not set"; exit 77; }
done
[ -f "$KORVI_WEB_DIR/app.js" ] || { echo "skipped: the join page is not built ($KORVI_WEB_DIR)"; exit 77; }

WORK="$(mktemp -d)"
MEET_PID=""
cleanup() {
  [ -n "$MEET_PID" ] && kill "$MEET_PID" 2>/dev/null && wait "$MEET_PID" 2>/dev/null
  "$ROOT/scripts/testenv.sh" down "$WORK/env" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The gateway's functions hand out the meeting service's address on the namespace's interface.
export KORVI_MEET_HOST="$KORVI_TEST_HOST_ADDR" KORVI_WEB_DIR KORVI_FUNCTIONS_TIMEOUT_MS=15000
"$ROOT/scripts/testenv.sh" up "$WORK/env"
set -a
. "$WORK/env/env"
set +a
KORVI_MEET_BIND="$KORVI_TEST_HOST_ADDR" "$KORVI_MEET_BIN" >"$WORK/meet.log" 2>&1 &
MEET_PID=$!
for ((i = 0; i < 100; i++)); do
  (exec 3<>"/dev/tcp/$KORVI_TEST_HOST_ADDR/$KORVI_MEET_PORT") 2>/dev/null && break
  sleep 0.1
done
status=0
node "$ROOT/web/tests/guest-e2e.mjs" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  echo "--- gateway log"; tail -n 40 "$WORK/env/gateway.log" || true
  echo "--- meet log"; tail -n 40 "$WORK/meet.log" || true
fi
exit "$status"
