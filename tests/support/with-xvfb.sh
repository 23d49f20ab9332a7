#!/usr/bin/env bash
# Runs a command under an X server of its own: Xvfb picks a free display itself
# (-displayfd), which `xvfb-run -a` does racily when many tests start at once.
# Only clients holding the server's random cookie may connect.
set -euo pipefail
dir="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

export XAUTHORITY="$dir/auth"
: >"$XAUTHORITY"
# A cookie for any display number (family "wild"), since the number is known only later.
printf 'ffff 0000 0000 0012 4d49542d4d414749432d434f4f4b49452d31 0010 %s\n' "$(mcookie)" |
  xauth -q -f "$XAUTHORITY" nmerge -
mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x800x24 3>"$dir/display" 2>"$dir/log" &
pid=$!
if ! read -r number <"$dir/display"; then
  cat "$dir/log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
