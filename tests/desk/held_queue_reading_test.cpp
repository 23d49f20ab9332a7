// The file of unsent changes kept for accounts left behind, when it cannot be taken whole
// (far too large, not JSON): an account switch stops before anything changed, and
// binding an account again leaves the file as it is, so none of the changes in it is lost
// by a rewrite. A file that reads is carried over as before.
#include "desk_test_support.h"

#include <QFileInfo>

using namespace vemba;
using namespace vemba::testing;

namespace {

constexpr char kHeld[] = "held_queue.json";
const QString kAccountA = QStringLiteral("supabase:user-a");
const QString kAccountB = QStringLiteral("supabase:user-b");
const QByteArray kKeptForC = R"({"supabase:user-c":[{"op":"delete","queued_at":5,"uid":"gone-for-c"}]})";

struct HeldFileCase {
    const char* name;
    std::function<void(const QString& path)> make;
    bool readable;
};

void PrintTo(const HeldFileCase& c, std::ostream* out)
{
    *out << c.name;
}

// Made the way the case says; the file's size and first bytes, to see it untouched.
std::string fingerprint(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "unreadable";
    return (QByteArray::number(f.size()) + ":" + f.read(64)).toStdString();
}

class HeldQueueReadingTest : public DeskTest, public ::testing::WithParamInterface<HeldFileCase> {
  protected:
    // A controller bound to account A with one change A has not received yet.
    LocalDeskRepo& boundToA()
    {
        LocalDeskRepo& d = loadDesk();
        d.syncPart().prepareBind(kAccountA);
        store()->upsert(textItem(QStringLiteral("unsent"), 10, QStringLiteral("not yet sent to A")), false, true);
        return d;
    }

    QList<PendingOp> queue() { return store()->pendingOps(-1); }
};

const HeldFileCase kCases[] = {
    {"kept for another account", [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(kKeptForC);
     },
     true},
    // Far beyond what the queues of a million-item history for several accounts take; the
    // file is sparse, so it costs the disk nothing.
    {"over the bound", [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(kKeptForC);
         ASSERT_TRUE(f.resize(qint64(300) << 20));
     },
     false},
    {"not a JSON object", [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(R"({"supabase:user-c":[{"op":"delete","queued_at":5,"uid":"gone-for-c"})");
     },
     false},
};

} // namespace

TEST_P(HeldQueueReadingTest, ASwitchAwayKeepsTheFileOrStopsBeforeAnythingChanged)
{
    LocalDeskRepo& d = boundToA();
    const QList<PendingOp> before = queue();
    ASSERT_EQ(before.size(), 1);
    GetParam().make(path(kHeld));
    const std::string was = fingerprint(path(kHeld));

    if (GetParam().readable) {
        d.syncPart().stashQueueForSwitch(kAccountB);
        const QByteArray now = readFile(kHeld);
        EXPECT_TRUE(now.contains("gone-for-c")) << "what was kept for another account stays";
        EXPECT_TRUE(now.contains("unsent")) << "A's unsent change is kept with it";
        return;
    }
    EXPECT_THROW(d.syncPart().stashQueueForSwitch(kAccountB), VembaError);
    EXPECT_EQ(fingerprint(path(kHeld)), was) << "the file is left as it is";
    EXPECT_EQ(queue(), before) << "A's unsent change is still queued";
    EXPECT_EQ(d.prefs().syncedAccount, kAccountA);
}

TEST_P(HeldQueueReadingTest, BindingAnAccountAgainLeavesAFileItCannotReadAsItIs)
{
    LocalDeskRepo& d = boundToA();
    GetParam().make(path(kHeld));
    const std::string was = fingerprint(path(kHeld));

    d.syncPart().prepareBind(kAccountA);

    if (GetParam().readable)
        EXPECT_EQ(readFile(kHeld), kKeptForC) << "another account's changes stay for it";
    else
        EXPECT_EQ(fingerprint(path(kHeld)), was);
    EXPECT_EQ(queue().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, HeldQueueReadingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeldFileCase>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             name.replace(QLatin1Char(' '), QString());
                             return name.toStdString();
                         });
