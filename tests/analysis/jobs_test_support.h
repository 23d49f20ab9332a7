/*
 * Lets a test steer the analysis through files: it writes the answers the scripted engine is to
 * give, runs an enrichment cycle to its end, then reads the engine's call log or the item's level
 * in the store.
 */
#pragma once

#include "analysis/analysis_jobs.h"
#include "analysis_test_support.h"
#include "desk/desk_test_support.h"

#include <QFile>
#include <QTemporaryDir>

namespace vemba::testing {

// A desk whose analysis engine is the stand-in script, its answers set by files.
class JobsTest : public DeskTest {
  protected:
    // The variables must be set before the test makes its desk; no desk is made here.
    void SetUp() override
    {
        qputenv("FAKE_MULL_DIR", fake.path().toUtf8());
        qputenv("VEMBA_MULL_PATH", QByteArray(FAKE_MULL));
    }
    void TearDown() override { qunsetenv("VEMBA_MULL_PATH"); }

    void fakeFile(const char* name, const QByteArray& content)
    {
        QFile f(fake.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QStringList calls() const
    {
        QFile f(fake.filePath(QStringLiteral("calls")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList{};
    }
    void cycle()
    {
        bool done = false;
        desk->analysis()->enrichCycle([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    // -1 stands for an item without a recorded level.
    int levelOf(const QString& uid) { return store()->enrichLevelOf(uid).value_or(-1); }

    QTemporaryDir fake;
};

} // namespace vemba::testing
