#!/usr/bin/env bash
# Makes the engine's word-vector file at OUT from the pretrained vectors that
# scripts/fetch-assets.sh fetches (and fetches them first when they are missing). The
# file is kept in ${XDG_CACHE_HOME:-~/.cache}/vemba-assets under a key of its inputs, so
# a later build, from any clone, copies it there in a moment; a first build takes about
# a minute. Quiet unless it builds.
#   build-word-vectors.sh OUT [builder options]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
out="$1"
shift
# A failed fetch has said why; the builder may still find the file in its cache.
read -r tarball sum < <(bash "$root/scripts/fetch-assets.sh" --word-vectors || true)
# Debian's own interpreter, which has Debian's numpy (scripts/setup.sh installs
# python3-numpy), before whichever python3 comes first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python="$(command -v python3)"
exec "$python" "$here/build_word_vectors.py" --package "$tarball" --package-sha256 "$sum" --out "$out" \
  --cache "${XDG_CACHE_HOME:-$HOME/.cache}/vemba-assets" "$@"
