/*
 * Checks the onboarding helpers that need neither server nor flow: turning failures into readable
 * texts, picking and comparing groups of the recovery kit, and writing the kit file. Random picks
 * come from sequence(), which plays back given numbers, so each expected index can be worked out
 * by hand. The file cases write into temporary folders and look at the name, mode and content
 * found there, or at the reason returned when saving fails.
 */
#include "core/error.h"
#include "sync/http_relay.h"
#include "sync/pairing.h"
#include "ui/onboarding/logic/kit_file.h"
#include "ui/onboarding/logic/kit_proof.h"
#include "ui/onboarding/logic/onboarding_texts.h"
#include "vault/pairing_code.h"
#include "vault/recovery_kit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemba;
using namespace vemba::onboarding;

namespace {

// Throwing through the base reference copies only the VembaError part, so the pointer holds a
// plain VembaError. thrown() below keeps the argument's own type, which the typed failures need.
std::exception_ptr failure(const VembaError& e)
{
    try {
        throw e;
    }
    catch (...) {
        return std::current_exception();
    }
}

template <typename E> std::exception_ptr thrown(E e)
{
    return std::make_exception_ptr(std::move(e));
}

// Answers the given values in turn.
RandomBelow sequence(QList<int> values)
{
    // Copies of the lambda share one list, so a number is used up whichever copy draws it. A draw
    // from an empty list is not allowed, so sequence({}) suits only calls that draw nothing.
    auto shared = std::make_shared<QList<int>>(std::move(values));
    return [shared](int bound) {
        const int v = shared->takeFirst();
        // A scripted number outside the range asked for would test a pick that cannot happen, so
        // it fails the test.
        EXPECT_LT(v, bound);
        return v;
    };
}

} // namespace

TEST(OnboardingTexts, EachSourceRemovesItsOwnPrefixesOnlyAtTheStartInOrder)
{
    struct Case {
        ErrorSource source;
        QString in, out;
    };
    // Prefixes are tried once each in a fixed order. For emailSignIn "Bad state: " comes before
    // "Exception: ", so the first row loses both, while in the second only "Exception: " goes: the
    // turn of "Bad state: " had passed before it stood at the front. The last row keeps its prefix
    // because it is not at the start.
    const QList<Case> cases = {
        {ErrorSource::emailSignIn, "Bad state: Exception: x", "x"},
        {ErrorSource::emailSignIn, "Exception: Bad state: x", "Bad state: x"},
        {ErrorSource::emailSignIn, "StateError: x", "StateError: x"},
        {ErrorSource::accountCreation, "Bad state: StateError: Exception: x", "x"},
        {ErrorSource::vaultCheck, "Could not check your account (500).", "Could not check your account (500)."},
        {ErrorSource::browserSignIn, "StateError: Sign-in was cancelled.", "Sign-in was cancelled."},
        {ErrorSource::browserSignIn, "Bad state: x", "Bad state: x"},
        {ErrorSource::passwordReset, "Bad state: Exception: x", "Exception: x"},
        {ErrorSource::resendConfirmation, "see Bad state: x", "see Bad state: x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanError(c.source, c.in), c.out) << c.in.toStdString();
}

TEST(OnboardingTexts, PairingFailuresReadAsTheUserSeesThem)
{
    EXPECT_EQ(humanPair(thrown(PairedKeyMismatch())), kKeyMismatch);
    // A mistyped code and a code of an unknown version get different advice, so the text must
    // depend on the error kind inside the exception.
    EXPECT_EQ(humanPair(thrown(PairingCodeException(PairingCodeError::checksum))),
              QStringLiteral("That code looks mistyped. Check it and try again."));
    EXPECT_EQ(humanPair(thrown(PairingCodeException(PairingCodeError::version))),
              QStringLiteral("That doesn't look like a Vemba pairing code."));
    // The "mk" given to the exception must not show up in the user's text, unlike the status 503
    // in the next case.
    EXPECT_EQ(humanPair(thrown(PairingTimeout(QStringLiteral("mk")))),
              QStringLiteral("Pairing timed out. The code is only live for about two minutes."));
    EXPECT_EQ(humanPair(thrown(PairingHttpError(503))), QStringLiteral("Couldn't pair the devices. Server error 503."));
    // Both prefixes are removed here, one after the other, and only the relay's own words remain.
    EXPECT_EQ(humanPair(failure(VembaError(QStringLiteral("StateError: Exception: relay said no")))),
              QStringLiteral("relay said no"));
}

TEST(KitProofTest, TheTwoPicksAlwaysDifferAndCoverEveryOtherGroup)
{
    // With no group or just one there is nothing to choose, so no number is drawn. These are the
    // cases where the two picks may be equal.
    EXPECT_EQ(pickGroups(0, sequence({})).first, 0);
    const GroupPicks one = pickGroups(1, sequence({}));
    EXPECT_EQ(one.first, 0);
    EXPECT_EQ(one.second, 0);
    // c at or past a moves one up, so the first index is never picked twice.
    struct Case {
        int a, c, first, second;
    };
    // With a = 5, c = 4 stays 4 and c = 5 becomes 6. With a = 0, c = 12 becomes 13, the last of 14
    // groups, so c never needs to go beyond 12.
    for (const Case& k : QList<Case>{{0, 0, 0, 1}, {5, 4, 5, 4}, {5, 5, 5, 6}, {13, 12, 13, 12}, {0, 12, 0, 13}}) {
        const GroupPicks p = pickGroups(14, sequence({k.a, k.c}));
        EXPECT_EQ(p.first, k.first);
        EXPECT_EQ(p.second, k.second);
    }
}

TEST(KitProofTest, TypedGroupsAreForgivingButMustBeInTheirOwnFields)
{
    const QString kit = RecoveryKit::fromMk(QByteArray(32, '\x42'), QStringLiteral("a@b.c"));
    // The second draw, 9, is past the first pick, 2, and so moves up to 10.
    const KitProof proof(kit, true, sequence({2, 9}));
    ASSERT_EQ(proof.groups().size(), 14);
    ASSERT_EQ(proof.picks().first, 2);
    ASSERT_EQ(proof.picks().second, 10);
    const QString a = proof.groups()[2];
    const QString b = proof.groups()[10];
    auto loose = [](QString g) {
        // Lower case, a hyphen inside, and the look-alike letters for 1 and 0.
        g = g.toLower();
        g.insert(2, QLatin1Char('-'));
        return g.replace(QLatin1Char('1'), QLatin1Char('l')).replace(QLatin1Char('0'), QLatin1Char('o'));
    };
    EXPECT_TRUE(proof.satisfied(a, b));
    // Case, hyphens, look-alike letters and a leading blank are all forgiven, in both fields at
    // once.
    EXPECT_TRUE(proof.satisfied(loose(a), QStringLiteral(" ") + loose(b)));
    EXPECT_FALSE(proof.satisfied(a, QString()));
    // Swapped answers can be told apart only if the two groups differ, so equal groups skip the
    // check.
    if (a != b)
        EXPECT_FALSE(proof.satisfied(b, a));
    EXPECT_TRUE(proof.asksForGroups());

    // With the flag off, empty fields are enough. A kit without groups also asks for nothing, but
    // with the flag on it is never satisfied by them, so nothing to ask does not count as proof.
    EXPECT_TRUE(KitProof(kit, false).satisfied(QString(), QString()));
    EXPECT_FALSE(KitProof(kit, false).asksForGroups());
    const KitProof noGroups(QString(), true);
    EXPECT_FALSE(noGroups.asksForGroups());
    EXPECT_FALSE(noGroups.satisfied(QString(), QString()));
}

TEST(KitFileTest, TheKitIsWrittenForItsOwnerOnlyAndNeverOverAnotherFile)
{
    QTemporaryDir dir;
    const QByteArray bytes = kitFileBytes(QStringLiteral("KIT"));
    EXPECT_EQ(bytes, QByteArray("This code IS your vault key. Anyone with it can read your vault. Store it "
                                "offline.\n\nKIT"));
    const auto first = saveKitFile(dir.path(), bytes);
    ASSERT_TRUE(first);
    EXPECT_EQ(QFileInfo(*first).fileName(), QStringLiteral("vemba-recovery-kit.txt"));
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(*first).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto second = saveKitFile(dir.path(), kitFileBytes(QStringLiteral("OTHER")));
    ASSERT_TRUE(second);
    EXPECT_EQ(QFileInfo(*second).fileName(), QStringLiteral("vemba-recovery-kit (2).txt"));
    QFile f(*first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes) << "the first file is untouched";

    // A link planted under the name is not followed.
    QTemporaryDir other;
    // The target does not exist, so the link dangles. Writing through it would create the target,
    // which is what the check on it below would notice.
    const QString target = QDir(other.path()).filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(target, QDir(other.path()).filePath(QStringLiteral("vemba-recovery-kit.txt"))));
    const auto third = saveKitFile(other.path(), bytes);
    ASSERT_TRUE(third);
    EXPECT_FALSE(QFileInfo::exists(target));

    QString why;
    EXPECT_FALSE(saveKitFile(QString(), bytes, &why));
    EXPECT_EQ(why, QStringLiteral("this computer names no downloads folder."));
}

TEST(KitFileTest, AMissingFolderIsMadeAndAFailureSaysWhyAndWhere)
{
    QTemporaryDir dir;
    const QByteArray bytes = kitFileBytes(QStringLiteral("KIT"));
    // Two levels are missing, so the whole path has to be made, not just the last folder.
    const QString missing = dir.filePath(QStringLiteral("Downloads/deeper"));
    const auto made = saveKitFile(missing, bytes);
    ASSERT_TRUE(made);
    EXPECT_EQ(QFileInfo(*made).dir().absolutePath(), QDir(missing).absolutePath());

    // A file where the folder should be, and a folder that cannot be written.
    const QString file = dir.filePath(QStringLiteral("plain"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QString why;
    EXPECT_FALSE(saveKitFile(file, bytes, &why));
    EXPECT_EQ(why, file + QStringLiteral(" is a file, not a folder."));
    // Root may write regardless of the permission bits, so the locked folder would refuse nothing
    // and these checks are left out.
    if (::geteuid() != 0) {
        const QString locked = dir.filePath(QStringLiteral("locked"));
        ASSERT_TRUE(QDir().mkpath(locked));
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        EXPECT_FALSE(saveKitFile(locked, bytes, &why));
        EXPECT_EQ(why, QDir(locked).filePath(QStringLiteral("vemba-recovery-kit.txt")) +
                           QStringLiteral(" could not be written: permission denied."));
        // One level deeper the failure comes earlier, when the folder is made, and the text names
        // the folder instead of the file.
        EXPECT_FALSE(saveKitFile(locked + QStringLiteral("/inner"), bytes, &why));
        EXPECT_EQ(why, QStringLiteral("the folder ") + locked + QStringLiteral("/inner could not be created."));
        // Write permission is given back before the temporary folder is removed at the end of the
        // test.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}
