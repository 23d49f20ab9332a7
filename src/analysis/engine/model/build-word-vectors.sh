#!/usr/bin/env bash
# Rebuilds words.mwv, the engine's word vectors (about 30 minutes with three threads).
# Installs the Debian packages it trains on when missing: WordNet, the English thesaurus,
# CMU's English language model (pocketsphinx-en-us, read with sphinxbase-utils), the
# LibreOffice help, the World English Bible (read with libsword-utils), Jane Austen's
# novels (an R package, read with R), the Jargon File and Devil's Dictionary, and with
# --repeat tech=1 (or a share of their lines, tech=0.35) the manuals of SQLite, PostgreSQL,
# Django, Rust (its books) and Docker.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
need=()
for p in fasttext python3 python3-numpy gcc libc6-dev wordnet-base mythes-en-us pocketsphinx-en-us \
         sphinxbase-utils libreoffice-help-en-us sword-text-web libsword-utils r-cran-janeaustenr \
         dict-jargon dict-devil; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [[ "$*" =~ tech=[0-9.]*[1-9] ]]; then
  for p in sqlite3-doc postgresql-doc-15 python-django-doc rust-doc docker-doc; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
  done
fi
if ((${#need[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
exec /usr/bin/python3 "$here/build_word_vectors.py" --out "$here/words.mwv" "$@"
