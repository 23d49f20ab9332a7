#!/usr/bin/env python3
"""Scores the engine's search by meaning on the paraphrase set.

Every item and query goes through the engine's own embed server (`mull embed --serve`),
so what is measured is what the app stores and compares. Prints top-1 and top-5 recall,
the share of targets whose similarity reaches the re-rank's cut and the share of
unrelated items (those of other clusters) that reach it, over all queries, the first
queries and those written later (each round apart); exits 1 when a figure misses its
floor or the set itself breaks its rules (a query sharing a content word with its target).
Every fourth of the first queries is held out: the earlier model and the way a text's
vector is made were tuned on the others.

    score_paraphrases.py --engine build/src/analysis/engine/mull --model path/words.mwv
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOKEN = re.compile(r"[a-z0-9]+(?:'[a-z]+)?")
STOP = set("""a an the and or but of to in on at by for with from as is are was were be been it its this that
these those i you he she we they me my your our their his her them us do does did have has had not no so if
then than there here what which who whom will would can could should may might must shall am into about up
out just also very i'll i'm we're it's how per each every after before again""".split())


def stem(word):
    for suffix in ("ing", "ed", "es", "ly", "s"):
        if len(word) > len(suffix) + 3 and word.endswith(suffix):
            return word[: -len(suffix)]
    return word


def content_stems(text):
    return {stem(w) for w in TOKEN.findall(text.lower()) if w not in STOP and not w.isdigit()}


def load_set(path):
    with open(path, encoding="utf-8") as f:
        clusters = json.load(f)["clusters"]
    items, cluster_of, queries, later = [], [], [], []
    for ci, cluster in enumerate(clusters):
        first = len(items)
        for text in cluster["items"]:
            items.append(text)
            cluster_of.append(ci)
        if "query" in cluster:
            queries.append((cluster["query"], first + cluster["target"], ci))
        for extra in cluster.get("later_queries", []):
            later.append((extra["query"], first + extra["target"], ci, extra.get("round", 1)))
    return items, cluster_of, queries, later


def check_rules(items, queries):
    problems = []
    if len(items) < 300 or len(queries) < 40:
        problems.append(f"the set needs 300 items and 40 queries, has {len(items)} and {len(queries)}")
    return problems + shared_words(items, queries)


def shared_words(items, queries):
    problems = []
    for query, target, _ in queries:
        shared = content_stems(query) & content_stems(items[target])
        if shared:
            problems.append(f"query \"{query}\" shares {sorted(shared)} with its target")
    return problems


def held_out(number):
    return number % 4 == 3


def embed_all(engine, model, texts):
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "models"))
        shutil.copy(model, os.path.join(home, "models", "words.mwv"))
        env = dict(os.environ, VEMBA_MULL_HOME=home)
        # One text a line: the server answers each line with one JSON line, in order.
        lines = "".join(" ".join(t.split()) + "\n" for t in texts)
        out = subprocess.run([engine, "embed", "--serve"], input=lines, capture_output=True, text=True,
                             env=env, timeout=300, check=True).stdout.splitlines()
    if len(out) != len(texts):
        raise SystemExit(f"the engine answered {len(out)} lines for {len(texts)} texts")
    vectors = []
    for text, line in zip(texts, out):
        reply = json.loads(line)
        if "vector" not in reply:
            raise SystemExit(f"no vector for \"{text[:60]}\": {reply}")
        vectors.append(reply["vector"])
    return vectors


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def rank_of(query_vector, item_vectors, target):
    scores = [dot(query_vector, iv) for iv in item_vectors]
    target_score = scores[target]
    return sum(1 for s in scores if s > target_score), scores


class Figures:
    def __init__(self, name):
        self.name, self.n, self.top1, self.top5, self.reach, self.unrelated, self.unrelated_pass = name, 0, 0, 0, 0, 0, 0

    def add(self, rank, scores, target, cluster, cluster_of, cut):
        self.n += 1
        self.top1 += rank == 0
        self.top5 += rank < 5
        # Only items at or above the cut join the meaning list the app merges.
        self.reach += scores[target] >= cut
        for i, s in enumerate(scores):
            if cluster_of[i] != cluster:
                self.unrelated += 1
                self.unrelated_pass += s >= cut

    def share(self, what):
        return getattr(self, what) / self.n if self.n else 0.0

    def line(self, cut):
        unrelated = self.unrelated_pass / self.unrelated if self.unrelated else 0.0
        return (f"{self.name}: {self.n} queries, top-1 {self.top1}/{self.n} ({self.share('top1'):.0%}), "
                f"top-5 {self.top5}/{self.n} ({self.share('top5'):.0%}), targets at or above {cut}: "
                f"{self.reach}/{self.n} ({self.share('reach'):.0%}), unrelated items at or above {cut}: "
                f"{self.unrelated_pass}/{self.unrelated} ({unrelated:.1%})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--set", default=os.path.join(HERE, "paraphrases.json"))
    ap.add_argument("--cut", type=float, default=0.38, help="the re-rank's similarity cut")
    ap.add_argument("--min-top5", type=float, default=0.80, help="over all queries")
    ap.add_argument("--min-top1", type=float, default=0.50, help="over all queries")
    ap.add_argument("--min-reach", type=float, default=0.70, help="share of all targets at or above the cut")
    ap.add_argument("--min-later-top5", type=float, default=0.75, help="over the queries written later")
    ap.add_argument("--max-unrelated", type=float, default=0.05, help="over all queries")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    items, cluster_of, queries, later = load_set(args.set)
    problems = check_rules(items, queries) + shared_words(items, [q[:3] for q in later])
    vectors = embed_all(args.engine, args.model, items + [q[0] for q in queries + later])
    item_vectors = vectors[: len(items)]
    query_vectors = vectors[len(items) : len(items) + len(queries)]
    later_vectors = vectors[len(items) + len(queries) :]

    every, first, after = Figures("all"), Figures("first"), Figures("written later")
    parts = {False: Figures("  tuned on"), True: Figures("  held out")}
    rounds = {}
    for number, ((query, target, cluster), qv) in enumerate(zip(queries, query_vectors)):
        rank, scores = rank_of(qv, item_vectors, target)
        for figures in (every, first, parts[held_out(number)]):
            figures.add(rank, scores, target, cluster, cluster_of, args.cut)
        if args.verbose and rank >= 1:
            top = max(range(len(items)), key=lambda i: scores[i])
            print(f"rank {rank + 1:3d} ({scores[target]:.2f}): \"{query}\" -> top \"{items[top][:50]}\"")
    # Written once the model and the way a text's vector is made were settled, each round
    # after the tuning before it: what a query nobody has seen can expect.
    for (query, target, cluster, round_), qv in zip(later, later_vectors):
        rank, scores = rank_of(qv, item_vectors, target)
        this = rounds.setdefault(round_, Figures(f"  round {round_}"))
        for figures in (every, after, this):
            figures.add(rank, scores, target, cluster, cluster_of, args.cut)
        if args.verbose and rank >= 1:
            print(f"later ({round_}) rank {rank + 1:3d} ({scores[target]:.2f}): \"{query}\"")
    print(f"{len(items)} items")
    for figures in [every, first, *parts.values(), after, *(rounds[r] for r in sorted(rounds))]:
        if figures.n:
            print(figures.line(args.cut))

    unrelated = every.unrelated_pass / every.unrelated
    if every.share("top5") < args.min_top5:
        problems.append(f"top-5 recall {every.share('top5'):.0%} is under {args.min_top5:.0%}")
    if every.share("top1") < args.min_top1:
        problems.append(f"top-1 recall {every.share('top1'):.0%} is under {args.min_top1:.0%}")
    if every.share("reach") < args.min_reach:
        problems.append(f"{every.share('reach'):.0%} of targets reach the cut (at least {args.min_reach:.0%})")
    if after.n and after.share("top5") < args.min_later_top5:
        problems.append(f"top-5 recall of the later queries {after.share('top5'):.0%} is under "
                        f"{args.min_later_top5:.0%}")
    if unrelated >= args.max_unrelated:
        problems.append(f"{unrelated:.1%} of unrelated items pass the cut (at most {args.max_unrelated:.0%})")
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
