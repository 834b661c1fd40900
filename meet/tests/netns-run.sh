#!/usr/bin/env bash
# Runs a command inside a network namespace of its own, made here and removed afterwards.
# WebRTC stacks offer no loopback candidates, so the namespace gets a veth pair with private
# addresses that exist only inside it; the command learns its address from KORVI_TEST_HOST_ADDR.
set -euo pipefail
# 77: skipped (CTest's SKIP_RETURN_CODE), where namespaces cannot be made.
[ "$(id -u)" -eq 0 ] || { echo "skipped: network namespaces need root"; exit 77; }
command -v ip >/dev/null || { echo "skipped: iproute2 is missing"; exit 77; }
ns="korvi-meet-test-$$"
far="korvi-meet-far-$$"
# Whatever the command left running in the namespace (a crashed test's server) ends with it.
# A process that ignores the request (threads of a native library still running after its main
# thread ended) is killed outright after a grace period, so it cannot keep the cores busy.
stop_all_in() {
  local pids
  pids=$(ip netns pids "$1" 2>/dev/null || true)
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null || true
    for _ in 1 2 3 4 5 6; do
      [ -n "$(ip netns pids "$1" 2>/dev/null || true)" ] || break
      sleep 0.5
    done
    pids=$(ip netns pids "$1" 2>/dev/null || true)
    [ -z "$pids" ] || kill -9 $pids 2>/dev/null || true
  fi
  ip netns del "$1" 2>/dev/null || true
}
cleanup() {
  stop_all_in "$far"
  stop_all_in "$ns"
}
trap cleanup EXIT
# A run killed outright (a timeout's SIGKILL skips the trap) leaves its namespace behind: remove
# those whose wrapper is gone and that hold no process.
for old in $(ip netns list 2>/dev/null | awk '/^korvi-meet-(test|far)-[0-9]+/{print $1}'); do
  pid="${old##*-}"
  if ! kill -0 "$pid" 2>/dev/null && [ -z "$(ip netns pids "$old" 2>/dev/null || true)" ]; then
    ip netns del "$old" 2>/dev/null || true
  fi
done
ip netns add "$ns" || { echo "skipped: cannot create a network namespace"; exit 77; }
ip -n "$ns" link set lo up
ip -n "$ns" link add va type veth peer name vb
ip -n "$ns" addr add "10.231.0.1/24" dev va
ip -n "$ns" addr add "10.231.0.2/24" dev vb
ip -n "$ns" link set va up
ip -n "$ns" link set vb up
export KORVI_TEST_HOST_ADDR="10.231.0.1"
# A second host behind a link of its own (a namespace joined by a veth pair, routed through the
# first), for a participant whose link a test makes lossy: KORVI_TEST_FAR_NS names it. Tests
# that need it skip where it cannot be made.
make_far() {
  ip netns add "$far" 2>/dev/null &&
    ip -n "$far" link set lo up &&
    ip -n "$ns" link add lfar0 type veth peer name lfar1 netns "$far" &&
    ip -n "$ns" addr add "10.231.1.1/24" dev lfar0 &&
    ip -n "$far" addr add "10.231.1.2/24" dev lfar1 &&
    ip -n "$ns" link set lfar0 up &&
    ip -n "$far" link set lfar1 up &&
    ip -n "$far" route add default via 10.231.1.1
}
if make_far; then
  export KORVI_TEST_FAR_NS="$far"
fi
# Without CAP_SYS_NICE the media stack's threads stay in the normal scheduler: as root its
# encoders and decoders take real-time priority and, on a small machine, starve every other test
# (and the test's own event loop) while they are busy.
if command -v setpriv >/dev/null; then
  ip netns exec "$ns" setpriv --bounding-set=-sys_nice -- "$@"
else
  ip netns exec "$ns" "$@"
fi
