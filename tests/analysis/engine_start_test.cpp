// The analysis engine's processes and the app's start: with a start delay, loading the
// controller starts none of them, and once the delay has passed they start as loading
// alone would have started them.
#include "analysis/analysis_jobs.h"
#include "analysis_test_support.h"
#include "desk/desk_test_support.h"

#include <QFile>

using namespace vemba;
using namespace vemba::testing;

namespace {

class EngineStartTest : public DeskTest {
  protected:
    void SetUp() override
    {
        qputenv("FAKE_MULL_DIR", fake.path().toUtf8());
        qputenv("VEMBA_MULL_PATH", QByteArray(FAKE_MULL));
    }
    void TearDown() override { qunsetenv("VEMBA_MULL_PATH"); }

    QStringList calls() const
    {
        QFile f(fake.filePath(QStringLiteral("calls")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList{};
    }

    QTemporaryDir fake;
};

TEST_F(EngineStartTest, TheEngineWaitsForTheStartDelay)
{
    makeDesk().setEngineStartDelay(2000);
    desk->load();
    MullSidecar* engine = desk->analysis()->engine();
    ASSERT_NE(engine, nullptr);
    // The worker's own timer starts with the load; no process does.
    EXPECT_TRUE(desk->analysis()->workerRunning());
    EXPECT_FALSE(engine->embedRunning());
    scheduler.advance(1999);
    EXPECT_FALSE(engine->embedRunning());
    EXPECT_EQ(desk->prefs().modelsPrunedGen, 0);

    scheduler.advance(1);
    EXPECT_TRUE(engine->embedRunning()); // the warm-up
    ASSERT_TRUE(waitUntil([&] { return desk->prefs().modelsPrunedGen == 1; }));
    ASSERT_TRUE(waitUntil([&] { return calls().contains("tags vectors --compact"); }));
    EXPECT_EQ(calls().count("models prune --json"), 1);
}

TEST_F(EngineStartTest, WithoutADelayLoadingStartsTheEngine)
{
    loadDesk();
    EXPECT_TRUE(desk->analysis()->engine()->embedRunning());
    ASSERT_TRUE(waitUntil([&] { return desk->prefs().modelsPrunedGen == 1; }));
}

} // namespace
