#!/usr/bin/env python3
"""Sets the category tags' cut-offs on the paraphrase set and says how well they hold.

The engine gives a text at most one category: the best of the centred category vectors,
when it leads the runner-up by a margin, at least two of the text's words have it among
their own two closest categories, and it reaches that category's own cut-off (raised for
texts that are mostly links, paths, code or numbers). This script finds each
category's cut-off on the set: the one that earns the most right tags for the wrong ones
it lets through, a wrong tag costing --cost right ones, where every tag given to the set's
"unrelated" snippets is wrong; a category whose tags on the set earn nothing gets the highest
cut-off. A category that is never the best on the set keeps
--default-cut. It prints the table for the engine's tags.cpp, the figures on the whole set,
and the figures of a two-fold split (cut-offs set on one half of each topic's snippets,
measured on the other half), which are what an unseen text can expect.

    tune_tag_cuts.py --engine build/src/app/mull --model build/src/app/mull-models/words.mwv
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import score_paraphrases  # noqa: E402
import score_tags  # noqa: E402

# The engine's own rules (tags.cpp): keep them in step.
MARGIN = 0.06
CARRYING_WORDS = 2
TOKEN = re.compile(r"[a-z0-9]+(?:'[a-z]+)?")
STRUCTURED_RAISE = 0.10
# No category gets a lower bar than the single cut-off the engine had before, and none is
# shut off for good: a category the set only ever saw wrong still goes to a text that is
# plainly about it.
LOWEST_CUT = 0.36
HIGHEST_CUT = 0.70
PROSE = re.compile(r"^[\"'(]?[A-Za-z][a-z]*(?:'[a-z]+)?[\"'),.;:!?]*$")


def prose_share(text):
    pieces = text.split()
    return sum(bool(PROSE.match(p)) for p in pieces) / len(pieces) if pieces else 0.0


def centred(tags):
    dim = len(tags[0][1])
    mean = [sum(v[i] for _, v in tags) / len(tags) for i in range(dim)]
    out = []
    for tag, v in tags:
        c = [x - m for x, m in zip(v, mean)]
        norm = math.sqrt(sum(x * x for x in c)) or 1.0
        out.append((tag, [x / norm for x in c]))
    return out


def word_vectors(engine, model, texts):
    """The vector of each distinct word of the texts that the engine knows."""
    words = sorted({w for t in texts for w in TOKEN.findall(t.lower())})
    with score_tags.engine_home(model) as home:
        out = subprocess.run([engine, "embed", "--serve"], input="".join(w + "\n" for w in words),
                             capture_output=True, text=True, env=dict(os.environ, VEMBA_MULL_HOME=home),
                             timeout=300, check=True).stdout.splitlines()
    if len(out) != len(words):
        raise SystemExit(f"the engine answered {len(out)} lines for {len(words)} words")
    return {w: reply["vector"] for w, reply in zip(words, map(json.loads, out)) if "vector" in reply}


class Text:
    def __init__(self, text, right, number, vector, tags, words):
        scored = sorted(((score_paraphrases.dot(vector, tv), tag) for tag, tv in tags), key=lambda s: (-s[0], s[1]))
        self.text, self.right, self.number = text, right, number
        self.best = scored[0][1]
        best_vector = dict(tags)[self.best]
        carrying = 0
        for w in set(TOKEN.findall(text.lower())) & words.keys():
            own = score_paraphrases.dot(words[w], best_vector)
            carrying += sum(score_paraphrases.dot(words[w], tv) > own for _, tv in tags) < 2
        self.clear = scored[0][0] - scored[1][0] >= MARGIN and carrying >= CARRYING_WORDS
        self.score = scored[0][0] - (STRUCTURED_RAISE if prose_share(text) < 0.5 else 0.0)

    def tagged(self, cuts, default):
        return self.clear and self.score >= cuts.get(self.best, default)


def tune(texts, cost, default):
    cuts = {}
    for tag in sorted({t.best for t in texts if t.clear}):
        candidates = [t for t in texts if t.clear and t.best == tag]
        best_value, best_cut = 0.0, HIGHEST_CUT
        for step in range(round(LOWEST_CUT * 50), round(HIGHEST_CUT * 50)):
            cut = step / 50
            given = [t for t in candidates if t.score >= cut]
            value = sum(tag in t.right for t in given) - cost * sum(tag not in t.right for t in given)
            if value > best_value + 1e-9:
                best_value, best_cut = value, cut
        cuts[tag] = best_cut
    return cuts


def figures(texts, cuts, default):
    given = [t for t in texts if t.tagged(cuts, default) and t.right is not None]
    return sum(t.best in t.right for t in given), len(given)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--set", default=os.path.join(HERE, "paraphrases.json"))
    ap.add_argument("--cost", type=float, default=1.75, help="right tags a wrong one costs")
    ap.add_argument("--default-cut", type=float, default=0.5)
    args = ap.parse_args()

    with open(args.set, encoding="utf-8") as f:
        clusters = json.load(f)["clusters"]
    rows = []
    for c in clusters:
        right = set(score_tags.RIGHT[c["topic"]].split()) if c["topic"] in score_tags.RIGHT else set()
        rows += [(text, right, number) for number, text in enumerate(c["items"])]
    tags = centred(score_tags.tag_vectors(args.engine, args.model))
    vectors = score_paraphrases.embed_all(args.engine, args.model, [text for text, _, _ in rows])
    words = word_vectors(args.engine, args.model, [text for text, _, _ in rows])
    texts = [Text(text, right, number, v, tags, words) for (text, right, number), v in zip(rows, vectors)]
    scored = [t for t in texts if t.right]

    cuts = tune(texts, args.cost, args.default_cut)
    for tag, _ in tags:
        print(f"    {tag}: {cuts.get(tag, args.default_cut):.2f}")
    right, given = figures(scored, cuts, args.default_cut)
    print(f"whole set: {right}/{given} tags right ({right / max(given, 1):.0%}); "
          f"{right}/{len(scored)} snippets get a right tag")
    held_right = held_given = 0
    for half in (0, 1):
        tuned = tune([t for t in texts if t.number % 2 == half], args.cost, args.default_cut)
        r, g = figures([t for t in scored if t.number % 2 != half], tuned, args.default_cut)
        held_right, held_given = held_right + r, held_given + g
    print(f"held out (two folds): {held_right}/{held_given} tags right ({held_right / max(held_given, 1):.0%}); "
          f"{held_right}/{len(scored)} snippets get a right tag")
    return 0


if __name__ == "__main__":
    sys.exit(main())
