#!/usr/bin/env python3
"""The word-vector builder's reading of fastText's vectors as trained and its weighting of
words by their trained lengths, on a corpus and vectors small enough to write by hand (no
training, no Debian corpus packages)."""
import math
import os
import struct
import subprocess
import sys
import tempfile
import unittest

BUILDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "analysis", "engine",
                       "model", "build_word_vectors.py")

# Two pairs of words seen equally often, each pair's vectors pointing the same way at
# different lengths.
CORPUS = ["invoice receipt invoice receipt", "harbour lighthouse harbour lighthouse", "ferry ferry"]
VECTORS = {"invoice": [3.0, 0.0, 0.0], "receipt": [0.0, 1.5, 0.0], "harbour": [0.0, 0.0, 2.0],
           "lighthouse": [0.0, 0.0, 0.5], "ferry": [1.0, 1.0, 1.0]}


def read_model(path):
    """Each word's (unit vector, weight) and the background of a model file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"MULLWV02"
    dim, count = struct.unpack_from("<II", data, 8)
    background = struct.unpack_from(f"<{dim}f", data, 16)
    at = 16 + 8 * dim
    words = {}
    for _ in range(count):
        n = data[at]
        word = data[at + 1 : at + 1 + n].decode()
        at += 1 + n
        scale, weight = struct.unpack_from("<ff", data, at)
        at += 8
        words[word] = ([scale * x for x in struct.unpack_from(f"<{dim}b", data, at)], weight)
        at += dim
    return words, background


class BuildWordVectors(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.corpus = os.path.join(self.dir.name, "corpus.txt")
        with open(self.corpus, "w") as f:
            f.write("\n".join(CORPUS) + "\n")
        self.vec = os.path.join(self.dir.name, "wv.vec")
        with open(self.vec, "w") as f:
            f.write(f"{len(VECTORS) + 1} 3\n</s> 0.1 0.1 0.1\n")
            for word, v in VECTORS.items():
                f.write(word + " " + " ".join(str(x) for x in v) + " \n")

    def tearDown(self):
        self.dir.cleanup()

    def build(self, out, source, *options):
        return subprocess.run([sys.executable, BUILDER, "--out", out, "--from-vectors", source, "--corpus",
                               self.corpus, *options], capture_output=True, text=True)

    def test_weights_follow_trained_lengths_to_the_power_asked(self):
        lengths = {w: math.sqrt(sum(x * x for x in v)) for w, v in VECTORS.items()}
        for power in (0, 0.5, 1, 2):
            with self.subTest(power=power):
                out = os.path.join(self.dir.name, f"words-{power}.mwv")
                run = self.build(out, self.vec, "--length-weight", str(power))
                self.assertEqual(run.returncode, 0, run.stderr)
                words, _ = read_model(out)
                self.assertEqual(set(words), set(VECTORS))
                for word, (vector, _) in words.items():
                    # Stored as unit vectors whatever their trained length.
                    self.assertAlmostEqual(math.sqrt(sum(x * x for x in vector)), 1.0, delta=0.01)
                for a, b in (("invoice", "receipt"), ("harbour", "lighthouse")):
                    ratio = words[a][1] / words[b][1]
                    self.assertAlmostEqual(ratio, (lengths[a] / lengths[b]) ** power, places=4, msg=(a, b))

    def test_without_the_option_weights_come_from_frequencies_alone(self):
        out = os.path.join(self.dir.name, "words.mwv")
        run = self.build(out, self.vec)
        self.assertEqual(run.returncode, 0, run.stderr)
        words, _ = read_model(out)
        tokens = sum(len(line.split()) for line in CORPUS)
        for word, (_, weight) in words.items():
            share = sum(line.split().count(word) for line in CORPUS) / tokens
            self.assertAlmostEqual(weight, 1e-3 / (1e-3 + share), places=6, msg=word)

    def test_training_keeps_the_vectors_as_trained_for_a_later_build(self):
        # fastText stands in as a script that "trains" the hand-written vectors.
        bin_dir = os.path.join(self.dir.name, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "fasttext"), "w") as f:
            f.write(f"#!/bin/sh\nwhile [ \"$1\" != -output ]; do shift; done\ncp '{self.vec}' \"$2.vec\"\n")
        os.chmod(os.path.join(bin_dir, "fasttext"), 0o755)
        trained, kept = os.path.join(self.dir.name, "trained.mwv"), os.path.join(self.dir.name, "kept.vec")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        run = subprocess.run([sys.executable, BUILDER, "--out", trained, "--corpus", self.corpus, "--length-weight",
                              "1", "--keep-vectors", kept], capture_output=True, text=True, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.vec) as a, open(kept) as b:
            self.assertEqual(a.read(), b.read())
        again = os.path.join(self.dir.name, "again.mwv")
        self.assertEqual(self.build(again, kept, "--length-weight", "1").returncode, 0)
        with open(trained, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_a_model_file_cannot_give_trained_lengths(self):
        first = os.path.join(self.dir.name, "first.mwv")
        self.assertEqual(self.build(first, self.vec).returncode, 0)
        run = self.build(os.path.join(self.dir.name, "weighted.mwv"), first, "--length-weight", "1")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("trained lengths", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "weighted.mwv")))


if __name__ == "__main__":
    unittest.main()
