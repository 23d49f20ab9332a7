#!/usr/bin/env bash
# Configures and builds into build/ (or $VEMBA_BUILD_DIR). Calls the set-up first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
build="${VEMBA_BUILD_DIR:-$root/build}"
# ccache hits across clones only with paths made relative and the folder left out of the hash.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/}"
export CCACHE_NOHASHDIR=true
# Headers' times stay checked: a header changed while something compiled must not
# leave behind an object that ccache hands out again for the new header. Entries made
# before that check was on live in another namespace and are never used.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
export CCACHE_NAMESPACE="${CCACHE_NAMESPACE:-vemba-checked}"

# A build folder knows which sources it was built from. Ninja trusts file times, and
# those of a copied or restored tree can make old objects look newer than the sources:
# one stale object linked against fresh ones breaks at run time, not at link time. So
# whatever changed since the recorded state is touched (everything when the state is
# unknown) and rebuilt; ccache answers for what did not really change.
stamp="$build/.source-state"
state=""
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  state="$(git -C "$root" rev-parse HEAD) $( (git -C "$root" status --porcelain; git -C "$root" diff HEAD) | sha256sum | cut -c1-16)"
fi
if [ -n "$state" ] && [ -f "$build/build.ninja" ] && [ "$(cat "$stamp" 2>/dev/null)" != "$state" ]; then
  built_at="$(cut -d' ' -f1 "$stamp" 2>/dev/null || true)"
  (
    cd "$root"
    if [ -n "$built_at" ] && git cat-file -e "$built_at^{commit}" 2>/dev/null; then
      { git diff --name-only "$built_at"; git ls-files --others --exclude-standard; } | sort -u
    else
      git ls-files
    fi
  ) | (cd "$root" && xargs -r -d '\n' touch -c --)
  rm -f "$stamp"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
[ -z "$state" ] || printf '%s\n' "$state" >"$stamp"
