#!/usr/bin/env python3
"""Scores the engine's automatic category tags on the paraphrase set's snippets.

Each cluster's topic names the tags that are right for its snippets (below); a snippet
gets the tags the engine would give it, at most two whose described vector ("tags
vectors") lies at or above the cut from the snippet's vector (from the embed server).
Prints the share of given tags that are right and how many snippets got a tag; exits 1
when the share is under --min-right.

    score_tags.py --engine build/src/app/mull --model build/src/app/mull-models/words.mwv
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import score_paraphrases  # noqa: E402

# The tags that are right for each topic's snippets; the "unrelated" cluster is left out.
RIGHT = {
    "flights": "travel", "hotels": "travel", "trains": "travel", "baking": "food", "groceries": "food shopping",
    "medicine": "health", "dentist": "health", "invoices": "finance work", "salary": "finance work",
    "stocks": "finance news", "passwords": "security technology", "wifi": "technology home", "pets": "nature",
    "garden": "nature home", "renting": "home finance legal", "plumbing": "home", "meetings": "work",
    "code review": "technology work", "parties": "social family", "books": "books", "weather": "weather",
    "car": "vehicles", "elections": "politics news", "school": "education family", "museum": "art history",
    "sale": "shopping", "parcel": "shopping", "addresses": "home family", "phone": "technology",
    "fitness": "fitness sports health", "git commands": "technology", "shell commands": "technology",
    "docker": "technology", "python code": "technology", "sql": "technology", "links news": "news",
    "links recipes": "food", "links tutorials": "education technology", "chat messages": "social family",
    "work messages": "work email", "banking": "finance security", "taxes": "finance legal",
    "insurance": "finance legal", "childcare": "family education", "cleaning": "home", "moving": "home",
    "events tickets": "social music sports movies", "recipes notes": "food", "travel plans": "travel",
    "health records": "health",
}


def tag_vectors(engine, model):
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "models"))
        shutil.copy(model, os.path.join(home, "models", "words.mwv"))
        out = subprocess.run([engine, "tags", "vectors", "--compact"], capture_output=True, text=True,
                             env=dict(os.environ, VEMBA_MULL_HOME=home), timeout=120, check=True).stdout
    line = next(l for l in out.splitlines() if l.lstrip().startswith("{"))
    return [(t["tag"], t["vec"]) for t in json.loads(line)["tags"]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--set", default=os.path.join(HERE, "paraphrases.json"))
    ap.add_argument("--cut", type=float, default=0.36, help="the engine's tag cut")
    ap.add_argument("--most", type=int, default=2, help="tags a text gets at most")
    ap.add_argument("--min-right", type=float, default=0.40)
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    with open(args.set, encoding="utf-8") as f:
        clusters = json.load(f)["clusters"]
    missing = [c["topic"] for c in clusters if c["topic"] != "unrelated" and c["topic"] not in RIGHT]
    if missing:
        print(f"FAIL: no right tags named for the topics {missing}")
        return 1
    snippets = [(text, set(RIGHT[c["topic"]].split())) for c in clusters if c["topic"] in RIGHT for text in c["items"]]
    tags = tag_vectors(args.engine, args.model)
    vectors = score_paraphrases.embed_all(args.engine, args.model, [text for text, _ in snippets])
    given = right = tagged = 0
    for (text, ok), v in zip(snippets, vectors):
        scored = sorted(((score_paraphrases.dot(v, tv), tag) for tag, tv in tags), key=lambda s: (-s[0], s[1]))
        chosen = [tag for score, tag in scored if score >= args.cut][: args.most]
        given += len(chosen)
        right += sum(tag in ok for tag in chosen)
        tagged += bool(chosen)
        if args.verbose:
            print(f"{' '.join(chosen) or '-':24} {'ok' if set(chosen) <= ok else '  '} {text[:60]}")
    share = right / given if given else 0.0
    print(f"{len(snippets)} snippets: {right}/{given} tags right ({share:.0%}); {tagged} snippets tagged")
    if share < args.min_right:
        print(f"FAIL: {share:.0%} of the tags are right (at least {args.min_right:.0%})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
