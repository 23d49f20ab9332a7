#!/usr/bin/env python3
"""Builds the engine's word-vector file from English text in Debian packages.

Sources, each read from its package and named with its licence (only licences that
plainly allow shipping vectors derived from the text; GPL, GFDL and share-alike text is
left out because that is uncertain):
  wordnet-base (WordNet 3.0 licence, permissive): lemmas with their glosses and examples;
  mythes-en-us (its English files: a permissive licence of their own, "custom0"):
    the thesaurus's meaning lines;
  pocketsphinx-en-us (BSD-2): CMU's trigram model of everyday US English, as every
    trigram once and as sentences drawn from it;
  libreoffice-help-en-us (MPL-2.0): the help pages, everyday office tasks;
  sword-text-web (public domain): the World English Bible;
  r-cran-janeaustenr (MIT; the novels themselves are public domain): Jane Austen;
  dict-jargon and dict-devil (public domain): the Jargon File, the Devil's Dictionary;
  with --repeat tech=1, manuals of everyday computing, prose and command lines only:
    sqlite3-doc (public domain), postgresql-doc-15 (PostgreSQL licence),
    python-django-doc (BSD-3-Clause), rust-doc's books (MIT or Apache-2.0) and
    docker-doc (Apache-2.0).
Left out: r-cran-stringr's sentences (GPL-2); bible-kjv-text (the text is public domain
but kept in the format of its GPL-2+ reader; the World English Bible serves instead);
fortunes (the program is BSD, the collected quotes carry no plain licence); git-doc
(GPL-2).

Steps: write the corpus (each source repeated as --repeat says, lines shuffled), train
skip-gram vectors with fastText, then keep the most frequent words and store each as a
unit vector in int8 with a per-row scale and a weight a / (a + p(w)) from its corpus
frequency p(w), so that a text's vector leans on its rare, telling words rather than on
"take" or "day", together with a background vector (the frequency-weighted mean of the
corpus's word vectors, scaled by --background) that the engine subtracts so unrelated
texts stop looking alike.

Four options measured on the paraphrase set without a clear gain, off by default and
kept for trying on other vectors: --repeat tech=1 adds the manuals (technical queries
ranked far better, everyday queries written after tuning worse; tech=0.35, a third of
their lines, gave the same trade at a smaller scale); --retrofit pulls each
vector towards its WordNet and thesaurus neighbours; --background-lines takes the
background from sentences of running text (each made as the engine makes a text's
vector) instead of the corpus frequencies; --length-weight 1 weighs words by their
trained lengths too (compared on the same trained vectors in two training runs: 3 more
and 1 fewer of all 80 queries in the top five; fewer unrelated items and fewer targets
reach the cut; powers 0.5 to 3 and a background weighed the same way did no better).

Run by hand (see build-word-vectors.sh); the result is committed because training with
several threads is not reproducible bit for bit. `--from-vectors FILE` skips training
and takes the vectors of an existing model file, or fastText's vectors as trained (kept by
`--keep-vectors`), recomputing the rest from the corpus (`--corpus FILE`, kept by
`--keep-corpus`, skips writing the corpus again), so that ways of weighting words can be
compared on the same trained vectors.
"""
import argparse
import bisect
import collections
import glob
import gzip
import html
import math
import multiprocessing
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

WORDNET = "/usr/share/wordnet"
MYTHES = "/usr/share/mythes/th_en_US_v2.dat"
OFFICE_HELP = "/usr/share/libreoffice/help/en-US/text"
RUST_DOC = "/usr/share/doc/rust-doc/html"
SPEECH_LM = "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin"
TOKEN = re.compile(r"[a-z0-9]+(?:'[a-z]+)?")
MAGIC = b"MULLWV02"
OLD_MAGICS = (b"MULLWV01", b"MULLWV02")


def tokens(text):
    return TOKEN.findall(text.lower().replace("_", " "))


def wordnet_lines():
    for part in ("noun", "verb", "adj", "adv"):
        with open(os.path.join(WORDNET, "data." + part), encoding="latin-1") as f:
            for line in f:
                if line.startswith("  "):
                    continue
                head, _, gloss = line.partition("|")
                fields = head.split()
                count = int(fields[3], 16)
                lemmas = [re.sub(r"\(.*\)$", "", fields[4 + 2 * i]) for i in range(count)]
                words = tokens(" ".join(lemmas))
                # The lemmas of one synset stand both before and after the gloss so the
                # window ties them to the definition's words from either side.
                yield " ".join(words + tokens(gloss) + words)


def thesaurus_lines():
    with open(MYTHES, encoding="utf-8", errors="replace") as f:
        f.readline()  # encoding line
        head = ""
        for line in f:
            if line.startswith("("):
                parts = line.split("|")[1:]
                words = tokens(" ".join([head] + [re.sub(r"\(.*?\)", "", p) for p in parts]))
                if len(words) > 1:
                    yield " ".join(words)
            else:
                head = line.split("|")[0]


def running_lines(text):
    """The lines of running text worth training on: three words or more."""
    for line in text.splitlines():
        words = tokens(line)
        if len(words) >= 3:
            yield " ".join(words)


def austen_lines():
    # r-cran-janeaustenr (MIT): the six novels, one printed line each.
    text = subprocess.run(["Rscript", "-e", "library(janeaustenr); writeLines(austen_books()$text)"],
                          capture_output=True, text=True, check=True).stdout
    # Sentences run over printed lines: join each paragraph first.
    yield from running_lines(re.sub(r"(?<!\n)\n(?!\n)", " ", text))


def bible_lines():
    # sword-text-web (public domain): the World English Bible, one verse a line.
    text = subprocess.run(["mod2imp", "engWEB2015eb"], capture_output=True, text=True,
                          check=True).stdout
    for line in text.splitlines():
        if not line.startswith("$$$"):
            yield from running_lines(html.unescape(re.sub(r"<[^>]*>", " ", line)))


def html_text(page):
    """A page's prose, one block a line, and of its code blocks only the command lines
    ("$ git push", "sqlite> .tables"): program text teaches words nothing."""
    page = re.sub(r"(?is)<(script|style|head|nav)\b.*?</\1>", " ", page)

    def commands(match):
        lines = html.unescape(re.sub(r"<[^>]+>", "", match.group(0))).splitlines()
        return "".join("\0" + l.split(None, 1)[1] for l in lines if re.match(r"\s*(\$|sqlite>|=>|=#)\s+\S", l)) + "\0"

    page = re.sub(r"(?is)<pre\b.*?</pre>", commands, page)
    # A paragraph's sentences run over the source's lines: only blocks end a line.
    page = re.sub(r"(?i)<(br|p|/p|h\d|/h\d|li|/li|td|/td|dt|/dt|dd|/dd|div|/div|tr|/tr)\b[^>]*>", "\0",
                  re.sub(r"\s+", " ", page))
    return html.unescape(re.sub(r"<[^>]+>", " ", page)).replace("\0", "\n")


def html_lines(paths):
    # Each line once: the menus and footers every page repeats would otherwise be the
    # source's most frequent text.
    seen = set()
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            page = f.read()
        for line in running_lines(html_text(page)):
            if line not in seen:
                seen.add(line)
                yield line


def pages(root, pattern="*.html", skip=()):
    return [p for p in sorted(glob.glob(os.path.join(root, "**", pattern), recursive=True))
            if os.path.basename(p) not in skip]


def office_help_lines():
    # libreoffice-help-en-us (MPL-2.0): how to do everyday office tasks. Read line by line
    # as the shipped vectors were trained on it (the manuals' reading above joins a
    # paragraph's lines and drops repeated ones).
    for path in pages(OFFICE_HELP):
        with open(path, encoding="utf-8", errors="replace") as f:
            page = f.read()
        page = re.sub(r"(?is)<(script|style|head)\b.*?</\1>", " ", page)
        page = re.sub(r"(?i)<(br|/p|/h\d|/li|/td|/div|/tr)\b[^>]*>", "\n", page)
        yield from running_lines(html.unescape(re.sub(r"<[^>]+>", " ", page)))


def tech_doc_lines():
    # Manuals of everyday computing, so "disk", "commit", "restart" and "rows" meet their
    # neighbours: sqlite3-doc (public domain), postgresql-doc-15 (PostgreSQL licence),
    # python-django-doc (BSD-3-Clause), rust-doc's books (MIT or Apache-2.0; not the
    # API pages) and docker-doc (Apache-2.0; its command reference, markdown).
    paths = pages("/usr/share/doc/sqlite3") + pages("/usr/share/doc/postgresql-doc-15/html")
    paths += pages("/usr/share/doc/python-django-doc/html", skip=("genindex.html", "py-modindex.html"))
    for book in ("book", "rust-by-example", "reference", "nomicon", "edition-guide", "rustc", "embedded-book"):
        paths += pages(os.path.join(RUST_DOC, book), skip=("print.html", "toc.html"))
    if not paths:
        # Images that drop /usr/share/doc on install (dpkg path-exclude) leave the
        # packages installed but empty.
        raise SystemExit("no manual pages under /usr/share/doc: are documentation files excluded?")
    yield from html_lines(paths)
    seen = set()
    for path in pages("/usr/share/doc/docker-doc", "*.md*"):
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt", encoding="utf-8", errors="replace") as f:
            text = re.sub(r"(?s)```.*?```", lambda m: "\n".join(
                l[2:] for l in m.group(0).splitlines() if l.startswith("$ ")), f.read())
        for line in running_lines(re.sub(r"[`*#>|\[\]()]", " ", text)):
            if line not in seen:
                seen.add(line)
                yield line


def dictd_lines(name):
    # dict-jargon and dict-devil (both public domain): entries of running prose.
    with gzip.open(f"/usr/share/dictd/{name}.dict.dz", "rt", encoding="utf-8", errors="replace") as f:
        yield from running_lines(re.sub(r"(?<!\n)\n(?!\n)", " ", f.read()))


# Debian 12's sphinx_lm_convert stops at a check that the trie holds as many bigrams as
# its header says (6 of 2,051,547 cannot be reached); this shim lowers the count to
# what was read, so the conversion writes every reachable n-gram.
LM_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
typedef struct { uint32_t begin, end; } node_range_t;
typedef void (*fill_t)(void*, void*, uint32_t*, uint32_t*, node_range_t, uint32_t*, int, int, int);
void lm_trie_fill_raw_ngram(void* trie, void* raw, uint32_t* idx, uint32_t* counts, node_range_t range,
                            uint32_t* hist, int n_hist, int order, int max_order) {
  static fill_t real;
  if (!real) real = (fill_t)dlsym(RTLD_NEXT, "lm_trie_fill_raw_ngram");
  real(trie, raw, idx, counts, range, hist, n_hist, order, max_order);
  if (n_hist == 0 && *idx < counts[order - 1]) counts[order - 1] = *idx;
}
"""


def lm_to_arpa(tmp):
    shim_c, shim, arpa = (os.path.join(tmp, n) for n in ("shim.c", "shim.so", "lm.arpa"))
    if os.path.exists(arpa):
        return arpa
    with open(shim_c, "w") as f:
        f.write(LM_SHIM)
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim, shim_c, "-ldl"], check=True)
    subprocess.run(["sphinx_lm_convert", "-i", SPEECH_LM, "-o", arpa, "-ofmt", "arpa"], check=True,
                   env=dict(os.environ, LD_PRELOAD=shim), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return arpa


class TrigramSampler:
    """Draws sentences from an ARPA trigram model: an explicit n-gram with its own
    probability, else the lower order's distribution with the mass left over (the
    backoff's exclusion of the explicit words is ignored, a small bias)."""

    def __init__(self, arpa):
        import numpy as np

        words, index, uni = [], {}, []
        grams = {2: ([], [], []), 3: ([], [], [], [])}
        order = 0
        with open(arpa, encoding="latin-1") as f:
            for line in f:
                if line.startswith("\\"):
                    order = {"\\1-grams:\n": 1, "\\2-grams:\n": 2, "\\3-grams:\n": 3}.get(line, 0)
                    continue
                parts = line.rstrip("\n").split("\t")
                if not order or len(parts) < order + 1:
                    continue
                if order == 1:
                    index[parts[1]] = len(words)
                    words.append(parts[1])
                    uni.append(float(parts[0]))
                else:
                    cols = grams[order]
                    for i in range(order):
                        cols[i].append(index[parts[1 + i]])
                    cols[order].append(float(parts[0]))
        self.words, self.count = words, len(words)
        self.bos, self.eos, self.unk = index["<s>"], index["</s>"], index.get("<unk>", -1)
        p = 10 ** np.array(uni)
        p[self.bos] = 0
        if self.unk >= 0:
            p[self.unk] = 0
        self.uni_cum = (np.cumsum(p) / p.sum()).tolist()
        b1, b2, bp = (np.array(c) for c in grams[2])
        o = np.lexsort((b2, b1))
        self.bi_start = np.searchsorted(b1[o], np.arange(self.count + 1)).tolist()
        self.bi_word, self.bi_cum = b2[o].tolist(), np.cumsum(10 ** bp[o]).tolist()
        t1, t2, t3, tp = (np.array(c) for c in grams[3])
        o = np.lexsort((t3, t2, t1))
        keys, starts = np.unique(t1[o].astype(np.int64) * self.count + t2[o], return_index=True)
        ends = np.append(starts[1:], len(o))
        self.tri_range = dict(zip(keys.tolist(), zip(starts.tolist(), ends.tolist())))
        self.tri_word, self.tri_cum = t3[o].tolist(), np.cumsum(10 ** tp[o]).tolist()

    @staticmethod
    def pick(cum, words, start, end, r):
        base = cum[start - 1] if start else 0.0
        if r >= cum[end - 1] - base:
            return -1
        return words[min(end - 1, bisect.bisect_right(cum, base + r, start, end))]

    def next(self, u, v, rng):
        span = self.tri_range.get(u * self.count + v)
        if span:
            w = self.pick(self.tri_cum, self.tri_word, *span, rng.random())
            if w >= 0:
                return w
        start, end = self.bi_start[v], self.bi_start[v + 1]
        if end > start:
            w = self.pick(self.bi_cum, self.bi_word, start, end, rng.random())
            if w >= 0:
                return w
        return min(self.count - 1, bisect.bisect_right(self.uni_cum, rng.random()))

    def sentence(self, rng, longest=50):
        u = v = self.bos
        out = []
        for _ in range(longest):
            w = self.next(u, v, rng)
            if w == self.eos:
                break
            if w != self.bos and w != self.unk:
                out.append(self.words[w])
                u, v = v, w
        return out


_sampler = None


def _sample_part(job):
    seed, wanted = job
    rng = random.Random(seed)
    lines, count = [], 0
    while count < wanted:
        words = tokens(" ".join(_sampler.sentence(rng)))
        if len(words) >= 3:
            lines.append(" ".join(words))
            count += len(words)
    return lines


def speech_lm_lines(tmp, wanted, threads):
    # pocketsphinx-en-us (BSD-2): a trigram model of everyday spoken and written
    # English; sentences drawn from it carry the associations ("gym membership", "vet
    # visits") that dictionary glosses lack.
    global _sampler
    _sampler = TrigramSampler(lm_to_arpa(tmp))
    parts = max(1, threads) * 4
    with multiprocessing.get_context("fork").Pool(max(1, threads)) as pool:
        for lines in pool.imap(_sample_part, [(seed, wanted // parts) for seed in range(parts)]):
            yield from lines


def trigram_lines(tmp):
    # Every trigram of the speech model once: a rare word ("tenancy", "gym") then meets
    # all the neighbours the model knows for it, not only the few a sample would draw.
    with open(lm_to_arpa(tmp), encoding="latin-1") as f:
        for line in f:
            if line.startswith("\\3-grams:"):
                break
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 4:
                words = tokens(" ".join(w for w in parts[1:4] if not w.startswith("<")))
                if len(words) >= 2:
                    yield " ".join(words)


# WordNet's pointer symbols and the links they make: how strongly a word is pulled
# towards the words at the other end.
WORDNET_LINKS = {"+": "derived", "@": "broader", "@i": "broader", "~": "broader", "~i": "broader",
                 "&": "related", "^": "related", "\\": "related", "=": "related"}


def lexicon_links(index, strength):
    """Weighted links between the vocabulary's words: WordNet synonyms (the single-word
    lemmas of one synset), its derivationally related forms, broader and narrower words
    and other relations, and the thesaurus's meaning lines (the head word with each
    listed word). A pair linked several ways keeps its strongest link."""
    links = {}

    def add(a, b, w):
        i, j = index.get(a), index.get(b)
        if i is None or j is None or i == j or w <= 0:
            return
        if links.get((i, j), 0) < w:
            links[(i, j)] = links[(j, i)] = w

    synsets, pointers = {}, []
    for part in ("noun", "verb", "adj", "adv"):
        with open(os.path.join(WORDNET, "data." + part), encoding="latin-1") as f:
            for line in f:
                if line.startswith("  "):
                    continue
                fields = line.partition("|")[0].split()
                key = (fields[0], "a" if fields[2] == "s" else fields[2])
                count = int(fields[3], 16)
                synsets[key] = [re.sub(r"\(.*\)$", "", fields[4 + 2 * i]).lower() for i in range(count)]
                at = 5 + 2 * count
                for _ in range(int(fields[at - 1])):
                    symbol, offset, pos, ends = fields[at : at + 4]
                    pointers.append((key, symbol, (offset, "a" if pos == "s" else pos), ends))
                    at += 4
    for lemmas in synsets.values():
        for a in lemmas:
            for b in lemmas:
                add(a, b, strength["synonym"])
    for key, symbol, target, ends in pointers:
        kind = WORDNET_LINKS.get(symbol)
        if kind is None or target not in synsets:
            continue
        sources, targets = synsets[key], synsets[target]
        if ends != "0000":  # a link between two particular lemmas, not whole synsets
            s, t = int(ends[:2], 16) - 1, int(ends[2:], 16) - 1
            sources, targets = sources[s : s + 1], targets[t : t + 1]
        for a in sources:
            for b in targets:
                add(a, b, strength[kind])
    with open(MYTHES, encoding="utf-8", errors="replace") as f:
        f.readline()  # encoding line
        head = ""
        for line in f:
            if line.startswith("("):
                for part in line.rstrip("\n").split("|")[1:]:
                    add(head, re.sub(r"\(.*?\)", "", part).strip().lower(), strength["thesaurus"])
            else:
                head = line.split("|")[0].strip().lower()
    return links


def retrofit(words, units, strength, alpha, rounds):
    """Pulls each word's vector towards the words the lexicons link it to, keeping it
    near what the running text taught (Faruqui et al.'s retrofitting): each round a word
    becomes alpha times its learnt vector plus the weighted mean of its neighbours'
    current vectors, over alpha + 1. Words with no link stay as they are."""
    import numpy as np

    index = {w: i for i, w in enumerate(words)}
    links = lexicon_links(index, strength)
    learnt = np.array([units[w] for w in words], dtype=np.float32)
    if not links:
        return units
    pairs = np.array(list(links.keys()), dtype=np.int64)
    weight = np.array(list(links.values()), dtype=np.float32)
    order = np.argsort(pairs[:, 0], kind="stable")
    rows, cols, weight = pairs[order, 0], pairs[order, 1], weight[order]
    total = np.bincount(rows, weights=weight, minlength=len(words)).astype(np.float32)
    weight = weight / total[rows]
    starts = np.flatnonzero(np.r_[True, rows[1:] != rows[:-1]])
    linked = rows[starts]
    print(f"retrofitting: {len(linked)} of {len(words)} words linked, {len(rows)} links", file=sys.stderr)
    current = learnt.copy()
    for _ in range(rounds):
        pulled = np.zeros((len(linked), learnt.shape[1]), dtype=np.float32)
        for at in range(0, len(rows), 1 << 20):  # bounded memory: a million links a step
            part = slice(at, at + (1 << 20))
            here = rows[part]
            firsts = np.flatnonzero(np.r_[True, here[1:] != here[:-1]])
            sums = np.add.reduceat(weight[part, None] * current[cols[part]], firsts)
            pulled[np.searchsorted(linked, here[firsts])] += sums
        current[linked] = (alpha * learnt[linked] + pulled) / (alpha + 1.0)
    current /= np.maximum(np.linalg.norm(current, axis=1, keepdims=True), 1e-9)
    return {w: current[i].tolist() for i, w in enumerate(words)}


# The sources of running prose a background text is drawn from (not word lists, glosses
# or n-grams, which read like no copied text).
RUNNING_TEXT = ("office", "tech", "bible", "austen", "jargon")

# The engine's stop words (word_vectors.cpp): a text's vector is made without them, so
# the background text's must be too.
ENGINE_STOP_WORDS = set("""a an the and or but of to in on at by for with from as is are was were be
been it its this that these those i you he she we they me my your our their his her them us do does
did have has had not no so if then than there here what which who whom will would can could should
may might must shall am into about up out just also very""".split())


def background_text(count, sources):
    """A fixed sample of sentences, the same share from each source of running prose."""
    rng = random.Random(7)
    lines = []
    for make in sources:
        source = [line for line in make() if len(line.split()) >= 5]
        lines += rng.sample(source, min(len(source), count // len(sources)))
    return lines


def text_background(lines, units, weights, dim):
    """The mean of the background sentences' vectors, each made as the engine makes a
    text's vector before it subtracts anything: what any text shares with any other."""
    import numpy as np

    total, made = np.zeros(dim), 0
    for line in lines:
        known = [w for w in line.split() if w not in ENGINE_STOP_WORDS and w in units]
        if known:
            w = np.array([weights[k] for k in known])
            total += (w[:, None] * np.array([units[k] for k in known])).sum(axis=0) / w.sum()
            made += 1
    return (total / max(made, 1)).tolist()


def write_corpus(path, sources):
    """Writes every source's lines, each repeated as often as its weight says, shuffled
    so that no source sits at the end of the learning-rate schedule."""
    counts = collections.Counter()
    lines = []
    for name, repeat, source in sources:
        # A share below one keeps that share of the source's lines, drawn the same way
        # every run, so a large source can lean less on the vectors without losing its
        # words altogether.
        whole, share = int(repeat), repeat - int(repeat)
        pick = random.Random(name)
        tokens_in = 0
        for line in source:
            if line:
                n = len(line.split())
                tokens_in += n
                lines.extend([line] * (whole + (pick.random() < share)))
        print(f"  {name}: {tokens_in} tokens x {repeat:g}", file=sys.stderr)
    random.Random(1).shuffle(lines)
    with open(path, "w") as out:
        for line in lines:
            counts.update(line.split())
            out.write(line + "\n")
    return counts


def read_vec(path, keep):
    vectors = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        _, dim = map(int, f.readline().split())
        for line in f:
            parts = line.rstrip().split(" ")
            word = parts[0]
            if word == "</s>" or word not in keep:
                continue
            vectors[word] = [float(x) for x in parts[1 : dim + 1]]
    return dim, vectors


def read_model(path, keep):
    """The vectors of an earlier model file (unit vectors: their trained lengths are
    gone), or of fastText's text output kept by --keep-vectors (as trained), and
    whether they are as trained."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] not in OLD_MAGICS:
        try:
            return read_vec(path, keep) + (True,)
        except (ValueError, UnicodeError):
            raise SystemExit(f"{path} is neither a model file nor fastText vectors")
    v2 = data[:8] == b"MULLWV02"
    dim, count = struct.unpack_from("<II", data, 8)
    at = 16 + dim * 4 * (2 if v2 else 1)
    vectors = {}
    for _ in range(count):
        n = data[at]
        word = data[at + 1 : at + 1 + n].decode()
        at += 1 + n
        (scale,) = struct.unpack_from("<f", data, at)
        at += 8 if v2 else 4
        vectors[word] = [scale * x for x in struct.unpack_from(f"<{dim}b", data, at)]
        at += dim
    return dim, vectors, False


def unit(v):
    n = math.sqrt(sum(x * x for x in v)) or 1.0
    return [x / n for x in v]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--words", type=int, default=100000, help="keep the most frequent words")
    ap.add_argument("--dim", type=int, default=200)
    ap.add_argument("--epoch", type=int, default=10)
    ap.add_argument("--threads", type=int, default=max(1, min(4, (os.cpu_count() or 2) - 1)))
    ap.add_argument("--sif", type=float, default=1e-3, help="the a of the weight a / (a + p(w))")
    ap.add_argument("--from-vectors", help="take the vectors of this model file, or of fastText vectors kept "
                                           "by --keep-vectors, instead of training")
    ap.add_argument("--keep-vectors", help="also copy fastText's vectors, as trained, here")
    ap.add_argument("--length-weight", type=float, default=0,
                    help="also weigh each word by its trained vector's length to this power (0: not at all)")
    ap.add_argument("--ws", type=int, default=8, help="fastText's context window")
    ap.add_argument("--lm-tokens", type=int, default=6_000_000,
                    help="tokens of sentences drawn from the speech language model")
    ap.add_argument("--repeat", default="wordnet=2,thesaurus=2,speech=1,trigrams=2,office=1,tech=0,bible=1,austen=1,jargon=1,devil=1",
                    help="how often each source's lines stand in the corpus (0 leaves it out, a "
                         "fraction keeps that share of its lines)")
    ap.add_argument("--background", type=float, default=0.65,
                    help="scale of the stored background (the engine subtracts 0.7 of it)")
    ap.add_argument("--background-lines", type=int, default=0,
                    help="take the background from this many sentences of running text (0: from the "
                         "vocabulary's corpus frequencies)")
    ap.add_argument("--keep-corpus", help="also copy the training corpus here")
    ap.add_argument("--corpus", help="train on this corpus (one kept earlier) instead of writing one")
    ap.add_argument("--retrofit", type=float, default=0,
                    help="alpha of retrofitting to WordNet and the thesaurus (0: none)")
    ap.add_argument("--retrofit-rounds", type=int, default=10)
    ap.add_argument("--links", default="synonym=1,derived=0.5,broader=0.25,related=0.5,thesaurus=0.5",
                    help="strength of each kind of lexicon link")
    args = ap.parse_args()
    repeat = dict((k, float(v)) for k, v in (p.split("=") for p in args.repeat.split(",")))

    with tempfile.TemporaryDirectory() as tmp:
        corpus = os.path.join(tmp, "corpus.txt")
        sources = [
            ("wordnet", wordnet_lines), ("thesaurus", thesaurus_lines),
            ("speech", lambda: speech_lm_lines(tmp, args.lm_tokens, args.threads)),
            ("trigrams", lambda: trigram_lines(tmp)),
            ("office", office_help_lines), ("tech", tech_doc_lines), ("bible", bible_lines), ("austen", austen_lines),
            ("jargon", lambda: dictd_lines("jargon")), ("devil", lambda: dictd_lines("devil")),
        ]
        if args.corpus:
            corpus = args.corpus
            with open(corpus) as f:
                counts = collections.Counter(w for line in f for w in line.split())
        else:
            counts = write_corpus(corpus, [(name, repeat.get(name, 0), make()) for name, make in sources
                                           if repeat.get(name, 0) > 0])
        if args.keep_corpus:
            shutil.copy(corpus, args.keep_corpus)
        print(f"corpus: {sum(counts.values())} tokens, {len(counts)} words", file=sys.stderr)
        ranked = [w for w, c in counts.most_common() if c >= 2 and len(w.encode()) < 256]
        if args.from_vectors:
            dim, vectors, trained = read_model(args.from_vectors, set(ranked[: args.words]))
        else:
            subprocess.run(
                ["fasttext", "skipgram", "-input", corpus, "-output", os.path.join(tmp, "wv"),
                 "-dim", str(args.dim), "-epoch", str(args.epoch), "-minCount", "2",
                 "-minn", "0", "-maxn", "0", "-ws", str(args.ws), "-thread", str(args.threads), "-verbose", "1"],
                check=True)
            dim, vectors = read_vec(os.path.join(tmp, "wv.vec"), set(ranked[: args.words]))
            trained = True
            if args.keep_vectors:
                shutil.copy(os.path.join(tmp, "wv.vec"), args.keep_vectors)

    words = [w for w in ranked if w in vectors][: args.words]
    units = {w: unit(vectors[w]) for w in words}
    if args.retrofit > 0:
        strength = dict((k, float(v)) for k, v in (p.split("=") for p in args.links.split(",")))
        units = retrofit(words, units, strength, args.retrofit, args.retrofit_rounds)
    corpus_total = sum(counts.values())
    weights = {w: args.sif / (args.sif + max(counts[w], 1) / corpus_total) for w in words}
    if args.length_weight and not trained:
        raise SystemExit("a model file keeps unit vectors, not their trained lengths: train, or take "
                         "fastText's vectors kept by --keep-vectors")
    if args.length_weight:
        # Skip-gram leaves the vectors of words seen in many unlike contexts short and
        # those of words with a settled meaning long, a second reading of how telling a
        # word is beside its frequency. Relative to the mean length, so weights stay near
        # the frequency weights.
        lengths = {w: math.sqrt(sum(x * x for x in vectors[w])) for w in words}
        mean = sum(lengths.values()) / len(lengths)
        for w in words:
            weights[w] *= (max(lengths[w], 1e-6) / mean) ** args.length_weight
    if args.background_lines > 0:
        text = background_text(args.background_lines, [make for name, make in sources if name in RUNNING_TEXT])
        background = text_background(text, units, weights, dim)
    else:
        total = sum(counts[w] for w in words)
        background = [0.0] * dim
        for w in words:
            f = counts[w] / total
            for i, x in enumerate(units[w]):
                background[i] += f * x

    with open(args.out, "wb") as out:
        out.write(MAGIC)
        out.write(struct.pack("<II", dim, len(words)))
        out.write(struct.pack(f"<{dim}f", *[args.background * x for x in background]))
        # No common direction is taken out yet: measured on the paraphrase set it did not
        # help once the background is subtracted. Zeros tell the engine there is none.
        out.write(struct.pack(f"<{dim}f", *([0.0] * dim)))
        for w in words:
            raw = w.encode()
            v = units[w]
            scale = max(abs(x) for x in v) / 127.0 or 1.0
            out.write(struct.pack("<B", len(raw)) + raw)
            out.write(struct.pack("<ff", scale, weights[w]))
            out.write(struct.pack(f"<{dim}b", *[max(-127, min(127, round(x / scale))) for x in v]))
    print(f"wrote {len(words)} words of dimension {dim} to {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
