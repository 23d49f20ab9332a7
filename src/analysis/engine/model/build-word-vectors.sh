#!/usr/bin/env bash
# Rebuilds words.mwv, the engine's word vectors (a few minutes on 8 cores, ~10 on 2).
# Needs Debian's fasttext, wordnet-base and mythes-en-us, which it installs when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
need=()
for p in fasttext wordnet-base mythes-en-us python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ((${#need[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
exec /usr/bin/python3 "$here/build_word_vectors.py" --out "$here/words.mwv" "$@"
