/*
 * Drives the share dialog through its buttons and methods against a repository that makes no
 * network call. createShare() records the request and then waits on a gate, so a test can look at
 * the dialog while it is busy. answer() opens the gate, and the scripted link or failure comes
 * back to the dialog. Set repo.failure before answer(), and call createLink() before it too, since
 * an opening that nobody waits for is lost. The repository is shared by the dialogs of one test,
 * so its requests add up.
 */
#include "model/memory_repo.h"
#include "platform/fake_platform_bridge.h"
#include "ui/dialogs/share_dialog.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/qr_code_view.h"
#include "view_fixture.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Opens when the test says so: a share request the test answers.
class Gate : public QObject {
    Q_OBJECT
  signals:
    void opened();
};

// The in-memory repository with a scripted share link road.
class ShareRepo : public MemoryRepo {
  public:
    explicit ShareRepo(FakePlatformBridge& bridge) : MemoryRepo(&bridge) {}

    bool canShare() const override { return signedIn; }
    // The item is taken by value, so the coroutine still owns it after the wait, even if the
    // dialog that passed it is gone.
    QCoro::Task<ShareLink> createShare(Vemba item, bool oneTime, std::chrono::seconds ttl) override
    {
        // Recorded before the wait, so a request still in flight is counted and a second one would
        // show up.
        requests << Request{item.uid, oneTime, ttl};
        co_await qCoro(&gate, &Gate::opened);
        // Looked at only after the gate opens, so the outcome can still be chosen while the
        // request is pending.
        if (failure)
            std::rethrow_exception(failure);
        co_return ShareLink{QStringLiteral("https://share.example/s/abc#key"), expiresAt, oneTime};
    }

    struct Request {
        QString uid;
        bool oneTime;
        std::chrono::seconds ttl;
    };
    bool signedIn = true;
    QList<Request> requests;
    Gate gate;
    // Null means success. Once set, it fails later requests as well, until the test changes it.
    std::exception_ptr failure;
    // Built from local time and in seconds, so the dialog's label reads Mar 3, 09:05 whatever zone
    // the machine is in.
    qint64 expiresAt = QDateTime(QDate(2027, 3, 3), QTime(9, 5)).toSecsSinceEpoch();
};

Vemba textItem(const QString& content, QStringList tags = {})
{
    Vemba v;
    v.uid = QStringLiteral("t1");
    v.kind = Kind::string;
    v.content = content;
    v.tags = std::move(tags);
    return v;
}

class ShareDialogTest : public ::testing::Test {
  protected:
    // Resets the close count, so closed speaks only of the dialog opened last.
    ShareDialog* open(const Vemba& item)
    {
        closed = 0;
        return window.show(new ShareDialog(item, repo, [this] { ++closed; }));
    }
    static bool shows(ShareDialog* d, const QString& text) { return d->shownTexts().contains(text); }
    // Emitting resumes the waiting coroutine. The event loop then gets a turn, so that queued work
    // is done before the test checks the dialog.
    void answer()
    {
        emit repo.gate.opened();
        QApplication::processEvents();
    }

    // The order matters: the repository is built on the bridge, and the window, declared after
    // both, is destroyed before them.
    FakePlatformBridge bridge;
    ShareRepo repo{bridge};
    DialogWindow window;
    int closed = 0;
};

TEST_F(ShareDialogTest, ASecretOpensOnTheGateAndThenPrefersAOneTimeLink)
{
    ShareDialog* d = open(textItem(QStringLiteral("hunter2"), {QStringLiteral("secret")}));
    EXPECT_TRUE(d->gateShown());
    EXPECT_TRUE(shows(d, QStringLiteral("Anyone with the link or QR can read it. One-time view is recommended.")));
    // While the gate is up there is no code at all, so the secret cannot be scanned before
    // Continue is pressed.
    EXPECT_EQ(d->offlineQr(), nullptr);
    QTest::mouseClick(d->continueButton(), Qt::LeftButton);
    EXPECT_FALSE(d->gateShown());
    EXPECT_TRUE(d->oneTime());
    EXPECT_TRUE(shows(d, QStringLiteral("The link dies after the first reveal.")));

    ShareDialog* plain = open(textItem(QStringLiteral("hello")));
    EXPECT_FALSE(plain->gateShown());
    EXPECT_FALSE(plain->oneTime());
    EXPECT_TRUE(shows(plain, QStringLiteral("Anyone with the link can view until it expires.")));
}

TEST_F(ShareDialogTest, OnlyAShortTextTravelsAsAnOfflineCode)
{
    struct Case {
        QString content;
        bool fits;
    };
    // The limit is 1000 bytes of UTF-8, not characters. The euro sign takes three bytes, so 333 of
    // them make 999 and fit, while 400 make 1200 and do not, although 400 letters would.
    const Case cases[] = {
        {QString(1000, QLatin1Char('a')), true},
        {QString(1001, QLatin1Char('a')), false},
        {QString(400, QChar(0x20AC)), false}, // 1200 bytes of UTF-8
        {QString(333, QChar(0x20AC)), true},  // 999 bytes
    };
    for (const Case& c : cases) {
        ShareDialog* d = open(textItem(c.content));
        EXPECT_TRUE(shows(d, QStringLiteral("Scan directly, offline")));
        EXPECT_EQ(d->offlineQr() != nullptr, c.fits) << c.content.toUtf8().size();
        EXPECT_EQ(shows(d, QStringLiteral("Too long for a QR code. Use a link instead.")), !c.fits);
        if (c.fits) {
            EXPECT_TRUE(d->offlineQr()->encoded());
            EXPECT_EQ(d->offlineQr()->text(), c.content);
        }
    }
    // Neither item has text to encode, so the whole offline section is missing, not merely marked
    // as too long. The link is still offered.
    Vemba photo = textItem(QString());
    photo.kind = Kind::photo;
    for (const Vemba& none : {textItem(QString()), photo}) {
        ShareDialog* d = open(none);
        EXPECT_FALSE(shows(d, QStringLiteral("Scan directly, offline")));
        EXPECT_TRUE(shows(d, QStringLiteral("Send a link")));
    }
}

TEST_F(ShareDialogTest, ALinkIsCreatedOnceWithTheChosenLifetime)
{
    ShareDialog* d = open(textItem(QStringLiteral("hello")));
    d->createLink();
    EXPECT_TRUE(d->busy());
    EXPECT_EQ(d->createButton()->spec().label, QStringLiteral("Encrypting\u2026"));
    EXPECT_FALSE(d->createButton()->isActionable());
    d->createLink(); // does nothing while busy
    answer();
    ASSERT_EQ(repo.requests.size(), 1);
    // 86,400 seconds, one day, is the lifetime when the user picks none.
    EXPECT_EQ(repo.requests[0].ttl, std::chrono::seconds(86400));
    EXPECT_FALSE(repo.requests[0].oneTime);
    ASSERT_TRUE(d->link());
    EXPECT_EQ(d->linkQr()->text(), QStringLiteral("https://share.example/s/abc#key"));
    EXPECT_TRUE(shows(d, QStringLiteral("expires Mar 3, 09:05")));
    EXPECT_EQ(d->createButton(), nullptr) << "the result replaces the options";

    ShareDialog* once = open(textItem(QStringLiteral("hello")));
    // The first choice is one hour, 3600 seconds, so the check below can tell it from the default
    // day.
    once->setExpiryIndex(0);
    once->toggleOneTime();
    once->createLink();
    answer();
    // Index 1, because the first dialog's request is still in the shared repository's list.
    EXPECT_EQ(repo.requests[1].ttl, std::chrono::seconds(3600));
    EXPECT_TRUE(repo.requests[1].oneTime);
    EXPECT_TRUE(shows(once, QStringLiteral("One-time view \u00b7 expires Mar 3, 09:05")));
}

TEST_F(ShareDialogTest, FailuresShowTheirTextAndKeepTheOptions)
{
    ShareDialog* d = open(textItem(QStringLiteral("hello")));
    d->setExpiryIndex(2);
    // The text of a ShareException is meant for the user and is shown as it is. The plain
    // VembaError further down gets a general sentence in its place, so "Connection refused" never
    // reaches the dialog.
    repo.failure =
        std::make_exception_ptr(ShareException(QStringLiteral("Slow down a little. Try again in a minute.")));
    d->createLink();
    answer();
    EXPECT_EQ(d->errorText(), QStringLiteral("Slow down a little. Try again in a minute."));
    EXPECT_FALSE(d->busy());
    EXPECT_EQ(d->expiryIndex(), 2);
    ASSERT_NE(d->createButton(), nullptr);
    EXPECT_TRUE(d->createButton()->isActionable());

    repo.failure = std::make_exception_ptr(VembaError(QStringLiteral("Connection refused")));
    d->createLink();
    answer();
    EXPECT_EQ(d->errorText(), QStringLiteral("Couldn't create the link. Check your connection."));

    // Changed before the next dialog is opened, so that one is signed out from its start.
    repo.signedIn = false;
    ShareDialog* out = open(textItem(QStringLiteral("hello")));
    EXPECT_TRUE(
        shows(out, QStringLiteral("Sign in to create encrypted share links. Recipients just open a web page. No "
                                  "account needed on their side.")));
    EXPECT_EQ(out->createButton(), nullptr);
    EXPECT_NE(out->offlineQr(), nullptr) << "the offline code still works";
}

TEST_F(ShareDialogTest, CopyingMarksTheLinkForClipboardManagersAndTheLabelComesBack)
{
    ShareDialog* d = open(textItem(QStringLiteral("hello")));
    // Shortens the time the label stays on Copied, so the wait below ends quickly.
    d->setCopiedResetMs(30);
    d->createLink();
    answer();
    QTest::mouseClick(d->copyButton(), Qt::LeftButton);
    EXPECT_EQ(d->copyButton()->spec().label, QStringLiteral("Copied \u2713"));
    EXPECT_EQ(bridge.clipboardText(), QStringLiteral("https://share.example/s/abc#key"));
    EXPECT_TRUE(bridge.sensitive) << "never captured into a history";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d->copied(); }, 2000));
    EXPECT_EQ(d->copyButton()->spec().label, QStringLiteral("Copy"));
}

TEST_F(ShareDialogTest, ClosingWhileTheLinkIsMadeLeavesNothingBehind)
{
    // The QPointer turns null when the dialog is deleted, so the test can ask about it afterwards
    // without touching freed memory.
    QPointer<ShareDialog> d = open(textItem(QStringLiteral("hello")));
    d->createLink();
    // Deleted while createShare() is still waiting at the gate: when the answer comes, the dialog
    // that asked is gone.
    delete d.data();
    answer(); // the request runs to its end; nothing is applied
    EXPECT_EQ(repo.requests.size(), 1);
    EXPECT_TRUE(d.isNull());

    ShareDialog* e = open(textItem(QStringLiteral("hello")));
    QTest::mouseClick(e->header()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
}

// Checks the line by itself. The address is left empty because the line is made from the expiry
// and the one-time flag.
TEST(ShareExpiryLine, MonthDayAndTwentyFourHourTime)
{
    const qint64 at = QDateTime(QDate(2026, 12, 24), QTime(17, 0)).toSecsSinceEpoch();
    EXPECT_EQ(shareExpiryLine(ShareLink{QString(), at, false}), "expires Dec 24, 17:00");
    EXPECT_EQ(shareExpiryLine(ShareLink{QString(), at, true}), "One-time view \u00b7 expires Dec 24, 17:00");
}

} // namespace

#include "share_dialog_test.moc"
