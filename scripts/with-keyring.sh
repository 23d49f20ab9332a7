#!/usr/bin/env bash
# Runs a command against a private, unlocked Secret Service: its own session bus (a config
# without service directories, so nothing else is activated) and a gnome-keyring daemon
# whose keyrings live in a temporary folder. The user's own keyring is never touched.
# Sets VEMBA_TEST_KEYRING=1 for the command when the keyring is up; without the tools the
# command runs as it is and the keychain tests skip themselves.
# Usage: scripts/with-keyring.sh COMMAND [ARGS...]
set -uo pipefail

if [ "${1:-}" = "--inside" ]; then
  shift
  work="$VEMBA_KEYRING_WORK"
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  # No display: the daemon must never open an unlock prompt.
  unset DISPLAY WAYLAND_DISPLAY
  printf 'vemba-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$work/daemon.log" 2>&1 &
  daemon=$!
  ready=0
  for _ in $(seq 1 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      ready=1
      break
    fi
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.05
  done
  if [ "$ready" = 1 ]; then
    export VEMBA_TEST_KEYRING=1
  else
    echo "with-keyring: the keyring daemon did not come up" >&2
    cat "$work/daemon.log" >&2
  fi
  "$@"
  rc=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit $rc
fi

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-keyring: $tool is missing; running without a Secret Service" >&2
    exec "$@"
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vemba-keyring.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export VEMBA_KEYRING_WORK="$work"
dbus-run-session --config-file="$work/bus.conf" -- "$0" --inside "$@"
