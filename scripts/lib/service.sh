# shellcheck shell=bash
# Background services started from the scripts (the gateway, later the meeting service):
# pid files that survive a crash without ever signalling an unrelated process.

# korvi_service_alive PIDFILE: the recorded process still runs the recorded binary.
korvi_service_alive() {
  local pidfile="$1" pid bin
  [ -f "$pidfile" ] || return 1
  read -r pid bin < "$pidfile" || true
  [ -n "${pid:-}" ] && [ -n "${bin:-}" ] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null || true)" = "$bin" ] && return 0
  # A script runs under its interpreter: its path is then an argument.
  tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "$bin"
}

# korvi_service_start PIDFILE LOGFILE BIN [ARGS...]: detached from the caller's
# terminal and pipes (so a CTest setup step can return while it keeps running).
korvi_service_start() {
  local pidfile="$1" logfile="$2" bin; shift 2
  bin="$(readlink -f "$1")"; shift
  setsid "$bin" "$@" </dev/null >>"$logfile" 2>&1 &
  printf '%s %s\n' "$!" "$bin" > "$pidfile"
}

korvi_service_stop() {
  local pidfile="$1" pid bin i
  if korvi_service_alive "$pidfile"; then
    read -r pid bin < "$pidfile"
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

# korvi_http_wait URL APIKEY PIDFILE [SECONDS]: until the URL answers with any HTTP status,
# failing early if the service died.
korvi_http_wait() {
  local url="$1" key="$2" pidfile="$3" seconds="${4:-30}" i code
  for ((i = 0; i < seconds * 10; i++)); do
    code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 -H "apikey: $key" "$url" 2>/dev/null || true)"
    [ -n "$code" ] && [ "$code" != 000 ] && return 0
    korvi_service_alive "$pidfile" || return 1
    sleep 0.1
  done
  return 1
}
