#!/usr/bin/env python3
"""Scores the engine's search by meaning on the paraphrase set.

Every item and query goes through the engine's own embed server (`mull embed --serve`),
so what is measured is what the app stores and compares. Prints top-1 and top-5 recall
and the share of unrelated items (those of other clusters) whose similarity to a query
reaches the re-rank's cut; exits 1 when a figure misses its goal or the set itself breaks
its rules (a query sharing a content word with its target). Every fourth query is held out:
the model and the way a text's vector is made were tuned on the others, so the held-out
figures show what a query nobody tuned for can expect.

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--set", default=os.path.join(HERE, "paraphrases.json"))
    ap.add_argument("--cut", type=float, default=0.38, help="the re-rank's similarity cut")
    ap.add_argument("--min-top5", type=float, default=0.85)
    ap.add_argument("--min-top1", type=float, default=0.60)
    ap.add_argument("--max-unrelated", type=float, default=0.05)
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    items, cluster_of, queries, later = load_set(args.set)
    problems = check_rules(items, queries) + shared_words(items, [q[:3] for q in later])
    vectors = embed_all(args.engine, args.model, items + [q[0] for q in queries + later])
    item_vectors = vectors[: len(items)]
    query_vectors = vectors[len(items) : len(items) + len(queries)]
    later_vectors = vectors[len(items) + len(queries) :]

    top1 = top5 = unrelated = unrelated_pass = target_pass = 0
    parts = {False: [0, 0, 0], True: [0, 0, 0]}  # held out: queries, top-1, top-5
    for number, ((query, target, cluster), qv) in enumerate(zip(queries, query_vectors)):
        scores = [dot(qv, iv) for iv in item_vectors]
        ranked = sorted(range(len(items)), key=lambda i: -scores[i])
        rank = ranked.index(target)
        top1 += rank == 0
        top5 += rank < 5
        # Only items at or above the cut join the meaning list the app merges.
        target_pass += scores[target] >= args.cut
        part = parts[held_out(number)]
        part[0] += 1
        part[1] += rank == 0
        part[2] += rank < 5
        if args.verbose and rank >= 1:
            print(f"rank {rank + 1:3d} ({scores[target]:.2f}): \"{query}\" -> top \"{items[ranked[0]][:50]}\"")
        for i, s in enumerate(scores):
            if cluster_of[i] != cluster:
                unrelated += 1
                unrelated_pass += s >= args.cut
    n = len(queries)
    r1, r5, up = top1 / n, top5 / n, unrelated_pass / unrelated
    print(f"{len(items)} items, {n} queries: top-1 {top1}/{n} ({r1:.0%}), top-5 {top5}/{n} ({r5:.0%}); "
          f"unrelated at or above {args.cut}: {unrelated_pass}/{unrelated} ({up:.1%})")
    print(f"  targets at or above {args.cut}: {target_pass}/{n} ({target_pass / n:.0%})")
    for held, (count, p1, p5) in sorted(parts.items()):
        if count:
            print(f"  {'held out' if held else 'tuned on'}: top-1 {p1}/{count} ({p1 / count:.0%}), "
                  f"top-5 {p5}/{count} ({p5 / count:.0%})")
    # Written once the model and the way a text's vector is made were settled, each round
    # after the tuning before it: what a query nobody has seen can expect. Not part of the
    # figures above.
    for round_ in sorted({q[3] for q in later}):
        p1 = p5 = reach = m = 0
        for (query, target, _, r), qv in zip(later, later_vectors):
            if r != round_:
                continue
            scores = [dot(qv, iv) for iv in item_vectors]
            rank = sorted(range(len(items)), key=lambda i: -scores[i]).index(target)
            m += 1
            p1 += rank == 0
            p5 += rank < 5
            reach += scores[target] >= args.cut
            if args.verbose and rank >= 1:
                print(f"later ({round_}) rank {rank + 1:3d} ({scores[target]:.2f}): \"{query}\"")
        print(f"  added after tuning round {round_}: top-1 {p1}/{m} ({p1 / m:.0%}), top-5 {p5}/{m} ({p5 / m:.0%}), "
              f"targets at or above {args.cut}: {reach}/{m} ({reach / m:.0%})")
    if r5 < args.min_top5:
        problems.append(f"top-5 recall {r5:.0%} is under {args.min_top5:.0%}")
    if r1 < args.min_top1:
        problems.append(f"top-1 recall {r1:.0%} is under {args.min_top1:.0%}")
    if up >= args.max_unrelated:
        problems.append(f"{up:.1%} of unrelated items pass the cut (at most {args.max_unrelated:.0%})")
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
