// The claim of analysis work through the sync server, read as the server means it: what
// another device analysed is not analysed here again, an answer that grants nothing gives
// this device nothing, and a device without an id claims nothing.
#include "sync_data_test_support.h"
#include "vault/crypto_labels.h"

using namespace vemba;
using namespace vemba::testing;

namespace {

// A keychain that cannot keep this device's id, and keeps everything else.
class NoDeviceIdKeyStore : public MemoryKeyStore {
  public:
    KeychainResult<QString> readSlot(const QString& slot) override
    {
        if (slot == QLatin1String(labels::kDeviceIdSlot))
            return KeychainResult<QString>::failure(QStringLiteral("locked"));
        return MemoryKeyStore::readSlot(slot);
    }
    KeychainStatus writeSlot(const QString& slot, const QString& value) override
    {
        if (slot == QLatin1String(labels::kDeviceIdSlot))
            return {QStringLiteral("locked")};
        return MemoryKeyStore::writeSlot(slot, value);
    }
};

using Granted = std::optional<QSet<QString>>;

Granted claim(SyncDevice& d, const QList<Vemba>& candidates, int level)
{
    std::optional<Granted> answer;
    d.sync().claimAiWork(candidates, level, [&](Granted g) { answer = g; });
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
    return answer.value_or(Granted{});
}

} // namespace

TEST_F(SyncDataTest, AClaimAnswerRaisesWhatIsDoneAndGrantsOnlyWhatItLists)
{
    SyncDevice& a = device();
    connect(a);
    const Vemba candidate = queuedText(a, QStringLiteral("analysed on another device"));
    const Vemba other = queuedText(a, QStringLiteral("not asked about"));
    const Vemba mine = queuedText(a, QStringLiteral("granted here"));
    const auto levelOf = [&](const Vemba& v) { return a.store()->enrichLevelOf(v.uid).value_or(-1); };

    const QString doneBody = QStringLiteral(R"({"done":[{"uid":"%1","level":3},{"uid":"%2","level":1},{"uid":"%3"}]})")
                                 .arg(candidate.uid, other.uid, mine.uid);
    const QString grantedBody = QStringLiteral(R"({"granted":["%1"]})").arg(mine.uid);
    const QList<std::pair<QString, Granted>> cases{
        {doneBody, QSet<QString>{}},                       // no "granted": nothing granted
        {grantedBody, QSet<QString>{mine.uid}},            // only what is listed
        {QStringLiteral(R"({"granted":"all"})"), Granted{}}, // unreadable: every candidate
        {QStringLiteral("not json"), Granted{}},
    };
    for (const auto& [body, granted] : cases) {
        server.fault(QStringLiteral("POST /ai/claim"), Json{{"status", 200}, {"body", toStd(body)}, {"times", 1}});
        EXPECT_EQ(claim(a, {candidate, mine}, 3), granted) << body.toStdString();
    }
    // The "done" entries raised their items, the one outside the candidates too; an entry
    // without a level changed nothing.
    EXPECT_EQ(levelOf(candidate), 3);
    EXPECT_EQ(levelOf(other), 1);
    EXPECT_EQ(levelOf(mine), 0);
}

TEST_F(SyncDataTest, ADeviceWithoutAnIdClaimsNothingAndAnalysesEverything)
{
    SyncDevice& a = device();
    NoDeviceIdKeyStore keys;
    a.sync().setKeyStore(&keys);
    connect(a);
    ASSERT_FALSE(a.sync().deviceId());
    const Vemba item = queuedText(a, QStringLiteral("no id to claim with"));
    EXPECT_EQ(claim(a, {item}, 3), Granted{});
    EXPECT_EQ(logged(QStringLiteral("POST /ai/claim")), 0);
}
