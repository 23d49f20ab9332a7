#!/usr/bin/env python3
"""Builds the engine's word-vector file from Debian's WordNet and English thesaurus.

Steps: write a training corpus (WordNet lemmas with their glosses and examples, and
every thesaurus meaning line), train skip-gram vectors with fastText, then keep the
most frequent words and store each as a unit vector in int8 with a per-row scale and a
weight a / (a + p(w)) from its corpus frequency p(w), so that a text's vector leans on
its rare, telling words rather than on "take" or "day", together with a background
vector (the frequency-weighted mean of the corpus's word vectors) that the engine
subtracts so unrelated texts stop looking alike.

Run by hand (see build-word-vectors.sh); the result is committed because training with
several threads is not reproducible bit for bit. `--from-vectors FILE` skips training
and takes the vectors of an existing model file, recomputing the rest from the corpus.
"""
import argparse
import collections
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

WORDNET = "/usr/share/wordnet"
MYTHES = "/usr/share/mythes/th_en_US_v2.dat"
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


def write_corpus(path):
    counts = collections.Counter()
    with open(path, "w") as out:
        for source in (wordnet_lines(), thesaurus_lines()):
            for line in source:
                if line:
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


def read_model(path):
    """The unit vectors of an earlier model file, as floats."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] not in OLD_MAGICS:
        raise SystemExit(f"{path} is not a word-vector file")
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
    return dim, vectors


def unit(v):
    n = math.sqrt(sum(x * x for x in v)) or 1.0
    return [x / n for x in v]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--words", type=int, default=60000, help="keep the most frequent words")
    ap.add_argument("--dim", type=int, default=200)
    ap.add_argument("--epoch", type=int, default=10)
    ap.add_argument("--threads", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    ap.add_argument("--sif", type=float, default=1e-3, help="the a of the weight a / (a + p(w))")
    ap.add_argument("--from-vectors", help="take the vectors of this model file instead of training")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        corpus = os.path.join(tmp, "corpus.txt")
        counts = write_corpus(corpus)
        print(f"corpus: {sum(counts.values())} tokens, {len(counts)} words", file=sys.stderr)
        ranked = [w for w, c in counts.most_common() if c >= 2 and len(w.encode()) < 256]
        if args.from_vectors:
            dim, vectors = read_model(args.from_vectors)
        else:
            subprocess.run(
                ["fasttext", "skipgram", "-input", corpus, "-output", os.path.join(tmp, "wv"),
                 "-dim", str(args.dim), "-epoch", str(args.epoch), "-minCount", "2",
                 "-minn", "0", "-maxn", "0", "-thread", str(args.threads), "-verbose", "1"],
                check=True)
            dim, vectors = read_vec(os.path.join(tmp, "wv.vec"), set(ranked[: args.words]))

    words = [w for w in ranked if w in vectors][: args.words]
    units = {w: unit(vectors[w]) for w in words}
    total = sum(counts[w] for w in words)
    corpus_total = sum(counts.values())
    background = [0.0] * dim
    for w in words:
        f = counts[w] / total
        for i, x in enumerate(units[w]):
            background[i] += f * x

    with open(args.out, "wb") as out:
        out.write(MAGIC)
        out.write(struct.pack("<II", dim, len(words)))
        out.write(struct.pack(f"<{dim}f", *background))
        # No common direction is taken out yet: measured on the paraphrase set it did not
        # help once the background is subtracted. Zeros tell the engine there is none.
        out.write(struct.pack(f"<{dim}f", *([0.0] * dim)))
        for w in words:
            raw = w.encode()
            v = units[w]
            scale = max(abs(x) for x in v) / 127.0 or 1.0
            out.write(struct.pack("<B", len(raw)) + raw)
            weight = args.sif / (args.sif + max(counts[w], 1) / corpus_total)
            out.write(struct.pack("<ff", scale, weight))
            out.write(struct.pack(f"<{dim}b", *[max(-127, min(127, round(x / scale))) for x in v]))
    print(f"wrote {len(words)} words of dimension {dim} to {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
