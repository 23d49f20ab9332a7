// The security screen's checks and the order of its operations, on recorded operations.
#include "core/error.h"
#include "ui/account/logic/security_model.h"
#include "vault/recovery_kit.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace vemba;

namespace {

// Records every call in order; each operation fails with `failWith` when it is set.
struct Recorder {
    // A call is added before it can fail, so failed operations are listed here too.
    QStringList calls;
    // Read when an operation runs, so a test can set or clear it between two calls on the same
    // model.
    std::optional<QString> failWith;
    // Taken from the front, one for each question. Once the list is empty the answer is false, the
    // same as "Cancel".
    QList<bool> answers; // the dialogs' answers, in order
    QList<SecurityQuestion> asked;

    // A QCoro task starts at once and this one never waits, so it has finished when the call
    // returns. That is why the tests can check results right after calling the model. The
    // exception is kept in the task and comes out where it is awaited.
    QCoro::Task<> op(QString name)
    {
        calls << name;
        if (failWith)
            throw VembaError(*failWith);
        co_return;
    }

    // With account false the e-mail, sign-out and delete operations stay empty. The callbacks hold
    // a pointer to this recorder, so it has to outlive the model; the tests declare it first for
    // that reason to hold.
    SecurityOps ops(bool account)
    {
        SecurityOps o;
        o.masterKey = QByteArray(32, '\x21');
        o.email = QStringLiteral("Ann@Example.org");
        o.changePassphrase = [this](QString p) { return op(QStringLiteral("passphrase ") + p); };
        o.checkPassphrase = [this](QString p) { return op(QStringLiteral("check ") + p); };
        // Does not go through op(), so a disconnect is recorded but never fails, even with
        // failWith set.
        o.onDisconnect = [this] { calls << QStringLiteral("disconnect"); };
        if (account) {
            o.changeEmail = [this](QString e) { return op(QStringLiteral("email ") + e); };
            o.signOutEverywhere = [this] { return op(QStringLiteral("sign out")); };
            o.deleteAccount = [this] { return op(QStringLiteral("delete")); };
        }
        return o;
    }

    // The question is noted before the answer is picked, so asked also holds the questions that
    // were declined. Like ops(), the returned callback points back at this recorder.
    SecurityAsk ask()
    {
        return [this](SecurityQuestion q) -> QCoro::Task<bool> {
            asked << q;
            co_return answers.isEmpty() ? false : answers.takeFirst();
        };
    }
};

} // namespace

TEST(SecurityModel, PassphraseChecksBeforeAnythingIsSent)
{
    Recorder r;
    SecurityModel m(r.ops(false), r.ask());
    m.togglePassphraseForm();

    m.changePassphrase(QString(), QStringLiteral("something"));
    EXPECT_TRUE(r.calls.isEmpty());
    EXPECT_FALSE(m.error()) << "an empty first field does nothing at all";

    // The trailing blank alone makes the two differ: passphrases are compared as typed, without
    // trimming.
    m.changePassphrase(QStringLiteral("new pass"), QStringLiteral("new pass "));
    EXPECT_EQ(m.error(), QStringLiteral("Passphrases don't match."));
    EXPECT_FALSE(m.busy());
    EXPECT_TRUE(m.passphraseFormOpen());
    EXPECT_TRUE(r.calls.isEmpty());

    // Created only now, so the count below belongs to the successful change alone.
    QSignalSpy cleared(&m, &SecurityModel::passphraseChanged);
    m.changePassphrase(QStringLiteral("new pass"), QStringLiteral("new pass"));
    EXPECT_EQ(r.calls, QStringList{QStringLiteral("passphrase new pass")});
    EXPECT_EQ(m.info(), QStringLiteral("Passphrase changed."));
    // The mismatch text from the attempt before has to be gone after a success.
    EXPECT_FALSE(m.error());
    EXPECT_FALSE(m.passphraseFormOpen());
    EXPECT_EQ(cleared.count(), 1);
}

TEST(SecurityModel, AFailedOperationShowsItsTextAndKeepsTheForm)
{
    Recorder r;
    r.failWith = QStringLiteral("StateError: Could not change the passphrase (500).");
    SecurityModel m(r.ops(false), r.ask());
    m.togglePassphraseForm();
    // The two fields match, so the call gets past the checks and the failure comes from the
    // operation itself.
    m.changePassphrase(QStringLiteral("x"), QStringLiteral("x"));
    // The "StateError: " in front of the thrown text is not shown.
    EXPECT_EQ(m.error(), QStringLiteral("Could not change the passphrase (500)."));
    // The failure path has to end the busy state as well, or the form would stay blocked for
    // another try.
    EXPECT_FALSE(m.busy());
    EXPECT_TRUE(m.passphraseFormOpen());
}

TEST(SecurityModel, EmailChecks)
{
    Recorder r;
    SecurityModel m(r.ops(true), r.ask());
    struct Case {
        const char* typed;
        std::optional<const char*> error;
    } cases[] = {
        {"   ", "Enter the new email address."},
        {" ann@EXAMPLE.org ", "That is already your email."},
    };
    for (const Case& c : cases) {
        m.changeEmail(QString::fromUtf8(c.typed));
        EXPECT_EQ(m.error(), QString::fromUtf8(*c.error)) << c.typed;
    }
    EXPECT_TRUE(r.calls.isEmpty());
    m.changeEmail(QStringLiteral(" New@Example.org "));
    EXPECT_EQ(r.calls, QStringList{QStringLiteral("email New@Example.org")}) << "trimmed, case kept";
    EXPECT_TRUE(m.info()->startsWith(QStringLiteral("Confirmation links sent")));
}

TEST(SecurityModel, SigningOutEverywhereThenAnsweringTheDisconnectQuestion)
{
    {
        Recorder r;
        r.answers = {true, false}; // "Sign out all", then "Not now"
        SecurityModel m(r.ops(true), r.ask());
        QSignalSpy closing(&m, &SecurityModel::closeRequested);
        m.signOutEverywhere();
        // The extra parentheses are needed: the preprocessor would otherwise split the braced list
        // at its comma into two macro arguments.
        EXPECT_EQ(r.asked, (QList<SecurityQuestion>{SecurityQuestion::signOutEverywhere, SecurityQuestion::disconnectNow}));
        EXPECT_EQ(r.calls, QStringList{QStringLiteral("sign out")});
        // Declining the second question does not undo the sign-out, so the text tells what will
        // happen to this device.
        EXPECT_EQ(m.info(), QStringLiteral("This device will lose sync within about an hour. Disconnect and sign in "
                                           "again when ready."));
        EXPECT_EQ(closing.count(), 0);
    }
    {
        Recorder r;
        r.answers = {true, true};
        SecurityModel m(r.ops(true), r.ask());
        QSignalSpy closing(&m, &SecurityModel::closeRequested);
        m.signOutEverywhere();
        // The disconnect follows the sign-out, and the screen asks to be closed once.
        EXPECT_EQ(r.calls, (QStringList{"sign out", "disconnect"}));
        EXPECT_EQ(closing.count(), 1);
    }
    {
        // No disconnect callback: the sign-out is told and nothing more is asked.
        Recorder r;
        // One answer is enough because the second question must not come.
        r.answers = {true};
        SecurityOps ops = r.ops(true);
        ops.onDisconnect = {};
        SecurityModel m(ops, r.ask());
        m.signOutEverywhere();
        EXPECT_EQ(r.asked.size(), 1);
        EXPECT_EQ(m.info(), QStringLiteral("Signed out on all devices."));
    }
    {
        // No answers are set, so the first question gets false and no operation may run.
        Recorder r; // "Cancel"
        SecurityModel m(r.ops(true), r.ask());
        m.signOutEverywhere();
        EXPECT_TRUE(r.calls.isEmpty());
    }
}

TEST(SecurityModel, DeletingTheAccountDisconnectsOnlyAfterTheServerConfirmed)
{
    {
        Recorder r;
        // A single yes covers both steps: after a deletion the disconnect follows without a
        // question of its own.
        r.answers = {true};
        SecurityModel m(r.ops(true), r.ask());
        QSignalSpy closing(&m, &SecurityModel::closeRequested);
        m.deleteAccount();
        EXPECT_EQ(r.calls, (QStringList{"delete", "disconnect"}));
        EXPECT_EQ(closing.count(), 1);
    }
    {
        Recorder r;
        r.answers = {true};
        r.failWith = QStringLiteral("Could not delete your account (500).");
        SecurityModel m(r.ops(true), r.ask());
        QSignalSpy closing(&m, &SecurityModel::closeRequested);
        m.deleteAccount();
        // The delete was attempted and recorded, then threw, so the disconnect after it must be
        // missing.
        EXPECT_EQ(r.calls, QStringList{QStringLiteral("delete")}) << "nothing local goes before the server confirms";
        EXPECT_EQ(m.error(), QStringLiteral("Could not delete your account (500)."));
        EXPECT_EQ(closing.count(), 0);
    }
}

TEST(SecurityModel, DeleteDialogWantsTheAccountEmail)
{
    // Blanks around the typed text and the case of letters don't matter, but the rest must match
    // in full: "ann@example" is not enough.
    EXPECT_TRUE(SecurityModel::deleteConfirmed(QStringLiteral("ann@example.org"), QStringLiteral("  ANN@EXAMPLE.ORG ")));
    EXPECT_FALSE(SecurityModel::deleteConfirmed(QStringLiteral("ann@example.org"), QStringLiteral("ann@example")));
    // Two empty texts are equal, yet must not confirm. Otherwise leaving the field blank would be
    // enough whenever no e-mail is known, and the row with blanks holds the same after trimming.
    EXPECT_FALSE(SecurityModel::deleteConfirmed(QString(), QString()));
    EXPECT_FALSE(SecurityModel::deleteConfirmed(QStringLiteral("  "), QStringLiteral("  ")));
}

TEST(SecurityModel, TheKitComesOnlyAfterThePassphraseWasGivenAgain)
{
    Recorder r;
    r.failWith = QStringLiteral("Wrong passphrase for this account.");
    SecurityModel m(r.ops(false), r.ask());
    QSignalSpy kits(&m, &SecurityModel::kitReady);
    m.toggleKitForm();
    m.showKit(QStringLiteral("guess"));
    EXPECT_EQ(kits.count(), 0);
    EXPECT_EQ(m.error(), QStringLiteral("Wrong passphrase for this account."));

    // The same model is used again, so a wrong passphrase must not stand in the way of a later
    // right one.
    r.failWith.reset();
    m.showKit(QStringLiteral("right"));
    // Stops the test if no signal came, because the next line reads the first argument of the
    // first one.
    ASSERT_EQ(kits.count(), 1);
    // The expected kit is made from the same key and e-mail that ops() gave the model, with the
    // e-mail's case kept.
    EXPECT_EQ(kits[0][0].toString(), RecoveryKit::fromMk(QByteArray(32, '\x21'), QStringLiteral("Ann@Example.org")));
    EXPECT_FALSE(m.kitFormOpen());
}
