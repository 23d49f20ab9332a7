#!/usr/bin/env python3
"""Scores the engine's automatic category tags on the paraphrase set's snippets.

Each cluster's topic names the tags that are right for its snippets (below); each snippet
goes through the engine's own classify server (`mull classify --serve`), so what is
measured is what the app stores. Prints the share of given tags that are right, how many
snippets got a tag and how many got a right one; exits 1 when the share is under
--min-right or the snippets that get a right tag are fewer than --min-covered of them.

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


def engine_home(model):
    home = tempfile.TemporaryDirectory()
    os.makedirs(os.path.join(home.name, "models"))
    shutil.copy(model, os.path.join(home.name, "models", "words.mwv"))
    return home


def tag_vectors(engine, model):
    with engine_home(model) as home:
        out = subprocess.run([engine, "tags", "vectors", "--compact"], capture_output=True, text=True,
                             env=dict(os.environ, VEMBA_MULL_HOME=home), timeout=120, check=True).stdout
    line = next(l for l in out.splitlines() if l.lstrip().startswith("{"))
    return [(t["tag"], t["vec"]) for t in json.loads(line)["tags"]]


def classify_all(engine, model, texts):
    """The tags the engine gives each text, in order."""
    with engine_home(model) as home:
        lines = "".join(json.dumps({"kind": "string", "text": t}) + "\n" for t in texts)
        out = subprocess.run([engine, "classify", "--serve", "--no-ocr"], input=lines, capture_output=True,
                             text=True, env=dict(os.environ, VEMBA_MULL_HOME=home), timeout=300,
                             check=True).stdout.splitlines()
    if len(out) != len(texts):
        raise SystemExit(f"the engine answered {len(out)} lines for {len(texts)} texts")
    replies = [json.loads(line) for line in out]
    for text, reply in zip(texts, replies):
        if "vemba_tags" not in reply:
            raise SystemExit(f"no tags for \"{text[:60]}\": {reply}")
    return [reply["vemba_tags"] for reply in replies]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--set", default=os.path.join(HERE, "paraphrases.json"))
    ap.add_argument("--min-right", type=float, default=0.85, help="share of the given tags that are right")
    ap.add_argument("--min-covered", type=float, default=0.225,
                    help="share of the snippets that get a right tag (half of what the first tagger reached)")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    with open(args.set, encoding="utf-8") as f:
        clusters = json.load(f)["clusters"]
    missing = [c["topic"] for c in clusters if c["topic"] != "unrelated" and c["topic"] not in RIGHT]
    if missing:
        print(f"FAIL: no right tags named for the topics {missing}")
        return 1
    snippets = [(text, set(RIGHT[c["topic"]].split())) for c in clusters if c["topic"] in RIGHT for text in c["items"]]
    given = right = tagged = covered = 0
    for (text, ok), chosen in zip(snippets, classify_all(args.engine, args.model, [t for t, _ in snippets])):
        given += len(chosen)
        right += sum(tag in ok for tag in chosen)
        tagged += bool(chosen)
        covered += any(tag in ok for tag in chosen)
        if args.verbose:
            print(f"{' '.join(chosen) or '-':24} {'ok' if set(chosen) <= ok else '  '} {text[:60]}")
    share = right / given if given else 0.0
    reach = covered / len(snippets)
    print(f"{len(snippets)} snippets: {right}/{given} tags right ({share:.0%}); {tagged} snippets tagged, "
          f"{covered} with a right tag ({reach:.0%})")
    failed = False
    if share < args.min_right:
        print(f"FAIL: {share:.0%} of the tags are right (at least {args.min_right:.0%})")
        failed = True
    if reach < args.min_covered:
        print(f"FAIL: {reach:.0%} of the snippets get a right tag (at least {args.min_covered:.1%})")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
