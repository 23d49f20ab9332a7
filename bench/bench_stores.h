#pragma once

// Clipboard-like stores of a given size for the start-up benchmarks, made once in
// $VEMBA_BENCH_DIR (default: ~/.cache/vemba-bench) and reused when already there.

#include "store/vemba_db.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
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

// The name under which a store of this build's schema is kept: opening a store of an
// older schema changes it, and an older build's benchmarks read theirs under the plain
// name.
inline QString ofThisSchema(const QString& name)
{
    return name + QStringLiteral("-v%1").arg(VembaDb::kSchemaVersion);
}

// Opens the store at `file` (bringing it up to this schema) and closes it as a start of the
// app leaves it: the whole-file check passed and the rowid check recorded. `fill` loads it
// first where given. Prints how long opening took when it brought an older store up to date.
inline void openAsTheAppLeavesIt(const QString& file, const std::function<void(VembaDb&)>& fill = {})
{
    QElapsedTimer opening;
    opening.start();
    auto db = VembaDb::open(file);
    if (!fill)
        std::fprintf(stderr, "brought %s up to this schema in %.1f s\n", qPrintable(file),
                     double(opening.elapsed()) / 1000.0);
    else
        fill(*db);
    db->notePageCheck(true);
    db->recordIndexRowsChecked();
}

// A data folder `name` in the benchmarks' folder holding a store that `fill` loads, made
// when not there yet, or copied from the folder of the plain name that an older build
// made and brought up to date. Made under another name and renamed when whole, so that a
// run stopped halfway leaves no half store for the next one to take.
inline QString storeMadeOnce(const QString& name, const std::function<void(VembaDb&)>& fill)
{
    const QString dir = benchDir() + u'/' + ofThisSchema(name);
    if (QFile::exists(dir + QStringLiteral("/vembas.db")))
        return dir;
    const QString part = dir + QStringLiteral(".part");
    QDir(part).removeRecursively();
    QDir().mkpath(part);
    const QDir older(benchDir() + u'/' + name);
    if (older.exists(QStringLiteral("vembas.db"))) {
        for (const QString& file : older.entryList(QDir::Files))
            if (!QFile::copy(older.filePath(file), part + u'/' + file))
                qFatal("could not copy %s", qPrintable(older.filePath(file)));
        openAsTheAppLeavesIt(part + QStringLiteral("/vembas.db"));
    }
    else {
        openAsTheAppLeavesIt(part + QStringLiteral("/vembas.db"), fill);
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
    const QString dir = benchDir() + u'/' + ofThisSchema(QStringLiteral("app-%1").arg(n));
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
