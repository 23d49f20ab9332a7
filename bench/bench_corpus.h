/*
 * Makes the items of a benchmark store and loads them into a folder that later runs reuse.
 * corpusStoreOf hands storeMadeOnce a callback, which feeds one Corpus to loadInSlices; that calls
 * item(i) in rising order, and item() derives its other fields from text(i). All random choices
 * draw from the one generator, so an item depends on every draw before it, and adding or dropping
 * a draw changes the items that follow.
 */
#pragma once

// Clipboard-like text as people copy it: links, code, prose, numbers, and now and then a
// long text of many paragraphs, with the tags the tagger gives them and some items in
// the Vault. The same seed makes the same items.

#include "bench_stores.h"
#include "search/heuristic_tags.h"

#include <random>

namespace vemba::bench {

// Words of ordinary prose, weighted towards the common ones by repetition.
inline const char* const kProse[] = {
    "the",      "meeting",  "notes",    "about",   "budget",   "review",   "please",  "send",     "report",
    "team",     "project",  "update",   "quarter", "customer", "design",   "launch",  "feedback", "draft",
    "schedule", "tomorrow", "morning",  "invoice", "contract", "priority", "release", "travel",   "office",
    "coffee",   "summary",  "decision", "agenda",  "question", "answer",   "follow",  "thanks",   "weekly",
    "and",      "for",      "with",     "this",    "that",     "from",     "our",     "you",      "will",
    "deadline", "approved", "budgeted", "hiring",  "roadmap",  "metrics",  "growth",  "support",  "ticket"};
inline const char* const kIdentifiers[] = {"user",   "order",   "item",  "count",  "result",
                                           "config", "handler", "value", "index",  "buffer",
                                           "client", "server",  "token", "record", "payload"};
inline const char* const kHosts[] = {
    "github.com",           "www.youtube.com", "docs.google.com", "stackoverflow.com", "en.wikipedia.org",
    "news.ycombinator.com", "example.org",     "figma.com",       "www.amazon.com",    "medium.com"};

struct Corpus {
    std::mt19937 rng{20261214};

    // Gives 0 to n - 1; n must be above zero. The remainder is taken unsigned, so a large draw
    // cannot turn negative.
    int below(int n) { return int(rng() % unsigned(n)); }
    // N comes from the array itself, so a list can grow without a count to update: 15 identifiers
    // give indexes 0 to 14.
    template <size_t N> QString pick(const char* const (&list)[N]) { return QString::fromLatin1(list[below(int(N))]); }

    // Needs at least one word, because the first is capitalised in place; the callers here ask for
    // 4 or more.
    QString prose(int words)
    {
        QStringList out;
        for (int i = 0; i < words; ++i)
            out << pick(kProse);
        out.front()[0] = out.front()[0].toUpper();
        return out.join(u' ') + u'.';
    }
    QString link()
    {
        return QStringLiteral("https://%1/%2/%3?id=%4").arg(pick(kHosts), pick(kIdentifiers), pick(kProse)).arg(rng());
    }
    QString code()
    {
        const QString a = pick(kIdentifiers);
        const QString b = pick(kIdentifiers);
        // One argument fills each place its number appears, so with "order" and "user" the
        // fetched, checked and returned name is "order" and the address is "userUrl".
        return QStringLiteral("const %1 = await fetch(%2Url);\nif (!%1.ok) {\n    throw new Error(\"%3 failed\");\n}\n"
                              "return %1.json();")
            .arg(a, b, pick(kProse));
    }
    QString number()
    {
        switch (below(5)) {
        case 0:
            // The offsets fix the digit counts without padding: 200-899, 100-999 and 1000-9999.
            return QStringLiteral("+1 (%1) %2-%3").arg(200 + below(700)).arg(100 + below(900)).arg(1000 + below(9000));
        case 1:
            return QStringLiteral("$%1.%2").arg(below(5000)).arg(below(90) + 10);
        case 2:
            // Widened first, since the product can reach 13 digits and would overflow 32 bits.
            return QStringLiteral("%1").arg(qint64(rng()) * 1000 + below(1000));
        case 3:
            // Days stop at 28, so the date exists in every month.
            return QStringLiteral("2026-%1-%2")
                .arg(1 + below(12), 2, 10, QLatin1Char('0'))
                .arg(1 + below(28), 2, 10, QLatin1Char('0'));
        default:
            return QStringLiteral("Order #%1 ships in %2 days").arg(100000 + below(900000)).arg(1 + below(9));
        }
    }
    QString text(int i)
    {
        // Items 999, 1999 and so on, each of 6,000 to 13,800 words; a store under 1,000 items has
        // none.
        if (i % 1000 == 999) { // a few long items
            QStringList paragraphs;
            for (int p = 0; p < 200; ++p)
                paragraphs << prose(30 + below(40));
            return paragraphs.join(QStringLiteral("\n\n"));
        }
        // Two in ten each are links, code and numbers, and the other four are prose.
        switch (below(10)) {
        case 0:
        case 1:
            return link();
        case 2:
        case 3:
            return code();
        case 4:
        case 5:
            return number();
        default:
            return prose(4 + below(40));
        }
    }
    Vemba item(int i)
    {
        Vemba v;
        v.uid = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        // One minute apart, so a higher index is always newer.
        v.createdAt = 1'700'000'000 + qint64(i) * 60;
        v.updatedAt = v.createdAt;
        v.content = text(i);
        v.preview = v.content->left(120);
        v.byteSize = v.content->toUtf8().size();
        v.tags = detectTags(*v.content);
        // Items 0, 17, 34 and so on, about 6 in 100.
        v.promoted = i % 17 == 0;
        return v;
    }
};

// A data folder holding a store of `n` items of the corpus.
inline QString corpusStoreOf(int n)
{
    // The callback runs only when the folder has no store yet, so a change to Corpus does not
    // reach stores already made under this name and schema.
    return storeMadeOnce(QStringLiteral("corpus-%1").arg(n), [n](VembaDb& db) {
        Corpus corpus;
        // The corpus goes by reference, so its generator carries on from slice to slice instead of
        // repeating the same draws.
        loadInSlices(db, n, corpus, [](Corpus& c, int i) { return c.item(i); });
    });
}

} // namespace vemba::bench
