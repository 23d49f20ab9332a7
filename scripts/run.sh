#!/usr/bin/env bash
# Sets up, builds and starts the app.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
build="${VEMBA_BUILD_DIR:-$root/build}"
if [ ! -x "$build/src/app/vemba" ]; then
  echo "The build did not produce $build/src/app/vemba." >&2
  exit 1
fi
exec "$build/src/app/vemba" "$@"
