#pragma once

// Clipboard-like stores of a given size for the start-up benchmarks, made once in
// $VEMBA_BENCH_DIR (default: a temporary folder) and reused when already there.

#include "store/vemba_db.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <random>

namespace vemba::bench {

inline QString benchDir()
{
    static QTemporaryDir temp;
    const QString given = qEnvironmentVariable("VEMBA_BENCH_DIR");
    return given.isEmpty() ? temp.path() : given;
}

// A data folder holding a store of `n` clipboard-like text items.
inline QString storeOf(int n)
{
    const QString dir = benchDir() + QStringLiteral("/startup-%1").arg(n);
    const QString file = dir + QStringLiteral("/vembas.db");
    if (QFile::exists(file))
        return dir;
    // Made under another name and renamed when whole, so that a run stopped halfway
    // leaves no half store for the next one to take.
    const QString part = dir + QStringLiteral(".part");
    QDir(part).removeRecursively();
    QDir().mkpath(part);
    static const char* const words[] = {"meeting", "notes",  "budget", "review", "https://example.com/a", "invoice",
                                        "release", "deploy", "coffee", "draft",  "+1 555 123 4567",       "kernel"};
    std::mt19937 rng(7);
    auto db = VembaDb::open(part + QStringLiteral("/vembas.db"));
    constexpr int kSlice = 50'000;
    for (int at = 0; at < n; at += kSlice) {
        QList<Vemba> items;
        for (int i = at; i < std::min(n, at + kSlice); ++i) {
            QStringList text = {QStringLiteral("item %1").arg(i)};
            const int words_ = 8 + int(rng() % 30);
            for (int w = 0; w < words_; ++w)
                text << QString::fromLatin1(words[rng() % std::size(words)]);
            Vemba v;
            v.uid = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            v.createdAt = 1'700'000'000 + i;
            v.updatedAt = v.createdAt;
            v.content = text.join(u' ');
            v.preview = v.content->left(80);
            v.byteSize = v.content->toUtf8().size();
            v.tags = {i % 5 ? QStringLiteral("note") : QStringLiteral("url")};
            items << v;
        }
        db->bulkLoad(items, nullptr);
    }
    // A start of the app before: the whole-file check passed and recorded the rowid check.
    db->notePageCheck(true);
    db->recordIndexRowsChecked();
    db.reset();
    QDir(dir).removeRecursively();
    QDir().rename(part, dir);
    return dir;
}

} // namespace vemba::bench
