// A copied recovery kit is the vault's master key: whatever road it comes by (the saved
// file's text, its line of groups, the file itself, a huge text the worker stores), it never
// becomes an item, whether or not secrets are masked. A text whose letters only happen to
// pass the kit's checksum is the user's, and kept.
#include "capture_test_support.h"
#include "kit_test_texts.h"
#include "ui/onboarding/logic/kit_file.h"
#include "vault/crockford.h"
#include "vault/recovery_kit.h"

#include <QTest>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QByteArray kMasterKey = QByteArray::fromHex("8d2a7c41e09b3f5566aa01cc3e9077b4d1f2e3a4b5c6d7e8f90112233445566");

QString savedKitText(const QString& email)
{
    return QString::fromUtf8(onboarding::kitFileBytes(RecoveryKit::fromMk(kMasterKey, email)));
}

// The kit with one symbol of its key changed: its checksum fails.
QString mistyped(const QString& kit)
{
    const QStringList groups = RecoveryKit::groups(kit);
    QString line = groups.join(QLatin1Char(' '));
    line[0] = line[0] == QLatin1Char('7') ? QLatin1Char('8') : QLatin1Char('7');
    QString out = kit;
    out.replace(groups.join(QLatin1Char(' ')), line);
    return out;
}

// Lines of ordinary text up to `chars`.
QString filler(qsizetype chars)
{
    QString out;
    for (int n = 0; out.size() < chars; ++n)
        out += QStringLiteral("line %1 of the notes from the planning meeting\n").arg(n);
    return out;
}

} // namespace

TEST_F(CaptureTest, ACopiedRecoveryKitIsNeverKeptWhateverTheSecretSetting)
{
    const QString saved = savedKitText(QStringLiteral("ann@example.org"));
    ASSERT_EQ(RecoveryKit::parse(saved).masterKey, kMasterKey) << "the saved file reads back as the kit";
    const QString line = RecoveryKit::groups(saved).join(QLatin1Char(' '));
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"the saved kit file's text", saved},
        {"a saved kit without an e-mail", savedKitText(QString())},
        {"the kit as the app shows it", RecoveryKit::fromMk(kMasterKey, QStringLiteral("ann@example.org"))},
        {"its line of groups alone", line},
        {"the line of groups in a note", QStringLiteral("my vault key, keep it safe:\n") + line},
        {"the line of groups inside a text large enough for the worker",
         filler(LocalDeskRepo::backgroundTextChars * 2) + line + QLatin1Char('\n') + filler(1000)},
    };
    for (const bool masking : {true, false}) {
        SCOPED_TRACE(masking ? "secrets masked" : "secrets not masked");
        desk.reset();
        peek.reset();
        QFile::remove(path("vembas.db"));
        LocalDeskRepo& d = start([masking](DeskPreferences& p) { p.maskSecrets = masking; });
        d.useStoreWorker();
        d.syncPart().holdMasterKey(kMasterKey);
        int others = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int before = notifications;
            EXPECT_FALSE(d.captureText(c.text));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !d.captureUnderWay(); }, 60'000));
            EXPECT_EQ(rows().size(), others);
            EXPECT_EQ(notifications, before) << "nothing changed to tell of";
            // Copied again after something else, as to paste it once more: still nothing.
            advanceSecs(1);
            ASSERT_TRUE(d.captureText(QStringLiteral("something else, %1").arg(++others)));
            EXPECT_FALSE(d.captureText(c.text));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !d.captureUnderWay(); }, 60'000));
            EXPECT_EQ(rows().size(), others);
            advanceSecs(1);
        }
        for (const Vemba& v : rows())
            EXPECT_FALSE(RecoveryKit::holdsKey(v.content.value_or(QString()), kMasterKey)) << v.uid.toStdString();
        // The kit's file copied in a file manager holds the same key.
        EXPECT_FALSE(d.captureFile(QStringLiteral("/home/ann/Downloads/vemba-recovery-kit.txt"), saved.toUtf8()));
        EXPECT_EQ(rows().size(), others);
    }
}

TEST_F(CaptureTest, OnlyTheKitOrTheKeyThisDeviceHoldsIsWithheldAndEveryOtherCopyKept)
{
    const QString saved = savedKitText(QStringLiteral("ann@example.org"));
    const QString line = RecoveryKit::groups(saved).join(QLatin1Char(' '));
    const QString otherLine =
        RecoveryKit::groups(RecoveryKit::fromMk(QByteArray(32, 'k'), QString())).join(QLatin1Char(' '));
    QString badChecksum = line;
    // The first symbol of the last group: the last one's low bits are dropped unread.
    QChar& checkSymbol = badChecksum[badChecksum.size() - 4];
    checkSymbol = checkSymbol == QLatin1Char('G') ? QLatin1Char('H') : QLatin1Char('G');
    ASSERT_FALSE(passesKitChecksum(badChecksum));
    const QStringList digests = digestsUpToOneThatPasses();
    ASSERT_FALSE(digests.isEmpty());
    // The same digests as a checksum tool groups them: 14 groups of four, as the kit's line.
    QString digestGroups;
    for (const QString& d : digests.mid(0, 50))
        digestGroups += detail::groupsOfFour(d.toUpper(), QLatin1Char(' ')) + QLatin1Char('\n');
    ASSERT_TRUE(digestGroups.startsWith(digests.first().toUpper().left(4) + QLatin1Char(' ')));
    ASSERT_TRUE(passesKitChecksum(kSentencePassingKitChecksum));
    struct Case {
        const char* name;
        QString text;
        bool withoutKey; // withheld on a device signed out of its vault
        bool withKey;    // withheld where the kit's key is the vault key
    };
    const Case cases[] = {
        {"a sentence whose letters pass the checksum", kSentencePassingKitChecksum, false, false},
        {"digests, one a line, one passing the checksum", digests.join(QLatin1Char('\n')), false, false},
        {"the saved kit with one group mistyped", mistyped(saved), true, true},
        {"its line of groups with one group mistyped", RecoveryKit::groups(mistyped(saved)).join(u' '), false, true},
        {"its line of groups with two groups mistyped", withGroupsMistyped(line, {5, 13}), false, true},
        {"its line of groups with three groups mistyped", withGroupsMistyped(line, {5, 6, 13}), false, false},
        {"digests of four-symbol groups, one a line", digestGroups, false, false},
        {"the line of groups with its checksum mistyped", badChecksum, false, true},
        {"the line of groups in a note", QStringLiteral("my vault key, keep it safe:\n") + line, false, true},
        {"another vault's line of groups", otherLine, true, false},
    };
    for (const bool holding : {false, true}) {
        SCOPED_TRACE(holding ? "with the vault key" : "without a vault key");
        desk.reset();
        peek.reset();
        QFile::remove(path("vembas.db"));
        LocalDeskRepo& d = start();
        if (holding)
            d.syncPart().holdMasterKey(kMasterKey);
        int kept = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const bool withheld = holding ? c.withKey : c.withoutKey;
            EXPECT_EQ(d.captureText(c.text), !withheld);
            kept += withheld ? 0 : 1;
            EXPECT_EQ(rows().size(), kept);
            advanceSecs(1);
            // The same text as a file copied in a file manager.
            if (c.text.size() < 4096) {
                EXPECT_EQ(d.captureFile(QStringLiteral("/home/ann/notes.txt"), c.text.toUtf8()), !withheld);
                kept += withheld ? 0 : 1;
                EXPECT_EQ(rows().size(), kept);
                advanceSecs(1);
            }
        }
    }
}
