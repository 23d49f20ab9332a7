#pragma once

// Clipboard-like stores of a given size for the start-up benchmarks, made once in
// $VEMBA_BENCH_DIR (default: ~/.cache/vemba-bench) and reused when already there.

#include "store/vemba_db.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <iterator>
#include <random>

namespace vemba::bench {

// Building a store of a million items takes minutes: the stores stay in the user's
// cache folder between runs unless $VEMBA_BENCH_DIR names another place.
inline QString benchDir()
{
    const QString given = qEnvironmentVariable("VEMBA_BENCH_DIR");
    if (!given.isEmpty())
        return given;
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
    return cache + QStringLiteral("/vemba-bench");
}

// A data folder `name` in the benchmarks' folder holding a store that `fill` loads, made
// when not there yet. Made under another name and renamed when whole, so that a run
// stopped halfway leaves no half store for the next one to take.
inline QString storeMadeOnce(const QString& name, const std::function<void(VembaDb&)>& fill)
{
    const QString dir = benchDir() + u'/' + name;
    if (QFile::exists(dir + QStringLiteral("/vembas.db")))
        return dir;
    const QString part = dir + QStringLiteral(".part");
    QDir(part).removeRecursively();
    QDir().mkpath(part);
    {
        auto db = VembaDb::open(part + QStringLiteral("/vembas.db"));
        fill(*db);
        // A start of the app before: the whole-file check passed and recorded the rowid check.
        db->notePageCheck(true);
        db->recordIndexRowsChecked();
    }
    QDir(dir).removeRecursively();
    QDir().rename(part, dir);
    return dir;
}

// Loads `n` items made by `make(state, i)` in slices, so that a million never sit in
// memory at once.
template <typename State, typename Make> void loadInSlices(VembaDb& db, int n, State& state, Make make)
{
    constexpr int kSlice = 50'000;
    for (int at = 0; at < n; at += kSlice) {
        QList<Vemba> items;
        for (int i = at; i < std::min(n, at + kSlice); ++i)
            items << make(state, i);
        db.bulkLoad(items, nullptr);
    }
}

// A data folder holding a store of `n` clipboard-like text items.
inline QString storeOf(int n)
{
    return storeMadeOnce(QStringLiteral("startup-%1").arg(n), [n](VembaDb& db) {
        static const char* const words[] = {"meeting", "notes",  "budget", "review", "https://example.com/a", "invoice",
                                            "release", "deploy", "coffee", "draft",  "+1 555 123 4567",       "kernel"};
        std::mt19937 rng(7);
        loadInSlices(db, n, rng, [](std::mt19937& rng, int i) {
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
            return v;
        });
    });
}

// The real app's data folder over a copy of the store of `n` items, made once, so that
// the app's own writes never reach the store the other benchmarks read.
inline QString appStoreOf(int n)
{
    const QString dir = benchDir() + QStringLiteral("/app-%1").arg(n);
    const QString file = dir + QStringLiteral("/vembas.db");
    if (QFile::exists(file))
        return dir;
    const QString source = storeOf(n) + QStringLiteral("/vembas.db");
    QDir().mkpath(dir);
    if (!QFile::copy(source, file + QStringLiteral(".part")) || !QFile::rename(file + QStringLiteral(".part"), file))
        qFatal("could not copy %s", qPrintable(source));
    return dir;
}

} // namespace vemba::bench
