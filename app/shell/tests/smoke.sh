#!/usr/bin/env bash
# Starts the app offscreen with an empty home and checks it comes up and stays up.
set -u
exe="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/data" QT_QPA_PLATFORM=offscreen "$exe" >"$home/out.log" 2>&1 &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the app exited at start:"; cat "$home/out.log"; exit 1
fi
kill -TERM "$pid"; wait "$pid" 2>/dev/null
if grep -E 'qrc:|ReferenceError|TypeError|error al iniciar' "$home/out.log"; then exit 1; fi
echo "app started and kept running"
