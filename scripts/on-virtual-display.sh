#!/usr/bin/env bash
# Runs one command on a virtual X display of its own and ends the display afterwards.
#   scripts/on-virtual-display.sh [--screen 1280x800x24] -- command [args...]
# Xvfb picks a free display number itself and writes it once it accepts connections (-displayfd),
# so parallel tests never race for a number and nothing waits a fixed time. A DISPLAY already set
# is replaced: a test sees the screen size it asked for, not whatever desktop it was started from.
set -euo pipefail

screen=1920x1080x24
while [ $# -gt 0 ]; do
  case "$1" in
    --screen) screen="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--screen WxHxD] -- command [args...]" >&2
  exit 2
fi
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb is missing: apt-get install xvfb (scripts/deps.sh lists it)" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tyx-display.XXXXXX")
xvfb_pid=""
command_pid=""
finish() {
  if [ -n "$command_pid" ]; then
    kill "$command_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkfifo "$scratch/ready"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$scratch/ready" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
# The read ends with the number once the server is ready, or empty when it exits first.
number=""
read -r number <"$scratch/ready" || true
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi

export DISPLAY=":$number"
unset WAYLAND_DISPLAY
# In the background so that a signal to this script (a test's time-out) ends both at once.
"$@" &
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=""
exit "$status"
