// A copied recovery kit is the vault's master key: whatever road it comes by (the saved
// file's text, its line of groups, the file itself, a huge text the worker stores), it never
// becomes an item, whether or not secrets are masked. A kit whose checksum fails is only text.
#include "capture_test_support.h"
#include "ui/onboarding/logic/kit_file.h"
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
            EXPECT_FALSE(RecoveryKit::holdsKey(v.content.value_or(QString()))) << v.uid.toStdString();
        // The kit's file copied in a file manager holds the same key.
        EXPECT_FALSE(d.captureFile(QStringLiteral("/home/ann/Downloads/vemba-recovery-kit.txt"), saved.toUtf8()));
        EXPECT_EQ(rows().size(), others);
    }
}

TEST_F(CaptureTest, AKitWhoseChecksumFailsIsKeptAsTheTextItIs)
{
    LocalDeskRepo& d = start();
    const QString wrong = mistyped(savedKitText(QStringLiteral("ann@example.org")));
    ASSERT_FALSE(RecoveryKit::holdsKey(wrong));
    ASSERT_TRUE(d.captureText(wrong));
    const Vemba v = only();
    EXPECT_EQ(v.content, trimmedEnd(wrong));
    EXPECT_FALSE(v.isSecret());

    advanceSecs(1);
    const QByteArray file = mistyped(savedKitText(QString())).toUtf8();
    EXPECT_TRUE(d.captureFile(QStringLiteral("/home/ann/notes.txt"), file));
    EXPECT_EQ(rows().size(), 2);
}
