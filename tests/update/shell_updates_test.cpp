// The shell's update roads on virtual time: the schedule, announcing once per version,
// the manual check's notices, the tray's note and entries, and the self-update with its
// fall-back to the download page.
#include "shell/shell_fakes.h"
#include "shell/shell_updates.h"
#include "update/self_update.h"
#include "update/update_test_support.h"

#include <QTimeZone>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Drives ShellUpdates through its hooks with a manual clock and scheduler, so that long timer
// periods pass at once and neither a network nor an installer is touched. A test sets `next`,
// which the check hook hands back as a finished task, then advances the scheduler or calls
// checkNow(). The outcome is read from the posted notifications, the tray's menu and the fixture's
// counters. An install is the one step that waits: it stays suspended on the Gate until open()
// emits its signal, so a test can look at the state in the middle of an update.
QCoro::Task<UpdateResult> answer(UpdateResult r)
{
    // Nothing is awaited here and QCoro tasks start eagerly, so the result is ready when the hook
    // returns and the notices can be checked right after checkNow(), without running the event
    // loop.
    co_return r;
}

// Holds an install until the test lets it end.
class Gate : public QObject {
    Q_OBJECT
  signals:
    // qCoro() awaits a real signal, which is why this is a QObject with its macro inside a .cpp
    // file and why the .moc is included at the end.
    void opened();
};

// The default address is https on purpose: the fall-back opens no other kind of page, so a test of
// a refused address has to pass its own.
UpdateResult available(const QString& version, const QString& notes = {}, const QString& url = QStringLiteral("https://vemba.app/v.tar.gz"))
{
    UpdateResult r;
    r.outcome = UpdateOutcome::available;
    r.info = UpdateInfo{version, url, notes, std::nullopt};
    return r;
}
UpdateResult upToDate()
{
    UpdateResult r;
    r.outcome = UpdateOutcome::upToDate;
    return r;
}
// nullopt means a failure that gives no reason; the notice then uses a general sentence of its
// own.
UpdateResult failedWith(std::optional<QString> message)
{
    UpdateResult r;
    r.outcome = UpdateOutcome::failed;
    r.message = message;
    return r;
}

// Counts how often the menu is handed over, which the labels alone cannot show: a rebuild with the
// same text would go unnoticed.
class CountingTray : public FakeTrayHost {
  public:
    int menus = 0;
    void setMenu(const QList<TrayMenuItem>& m) override
    {
        FakeTrayHost::setMenu(m);
        ++menus;
    }
    QStringList labels() const
    {
        QStringList out;
        for (const TrayMenuItem& item : menu)
            out << item.label;
        return out;
    }
};

enum class InstallEnd { succeed, unsupported, fail };

// Members are destroyed in reverse order, so `updates` has to stay last: its hooks capture this
// fixture and it works on the notices, tray, scheduler and clock declared above it.
class Updates : public ::testing::Test {
  protected:
    // Ten seconds past the minute, in local time like the labels. This leaves room to move 20 s
    // within 09:05 before a further 40 s reaches 09:06.
    ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 5, 10)).toMSecsSinceEpoch()};
    ManualScheduler scheduler{clock};
    FakeNotificationService service;
    ShellNotices notices{service, clock};
    CountingTray host;
    TrayMenu tray{host, clock, scheduler, {}};
    UpdateResult next = upToDate();
    QStringList checkedVersions;
    QList<QUrl> opened;
    int installs = 0;
    int ends = 0;
    // Read by install() only after the gate has opened, so a test may set it at any moment before
    // open().
    InstallEnd installEnd = InstallEnd::succeed;
    Gate gate;
    std::unique_ptr<ShellUpdates> updates;

    void SetUp() override
    {
        ShellUpdates::Hooks hooks;
        hooks.appVersion = [] { return QStringLiteral("1.0.0"); };
        // `next` is read at the moment of the call, so changing it between two checks changes what
        // the second one finds.
        hooks.check = [this](QString v) {
            checkedVersions << v;
            return answer(next);
        };
        // The lambda only counts and forwards; the coroutine is the member function. A lambda that
        // was itself a coroutine would lose its captures if the hook object went away while it was
        // suspended.
        hooks.install = [this](UpdateInfo info, std::function<void(const QString&)> status) {
            ++installs;
            return install(std::move(info), std::move(status));
        };
        hooks.openUrl = [this](const QUrl& url) { opened << url; };
        hooks.endProcess = [this] { ++ends; };
        updates = std::make_unique<ShellUpdates>(notices, tray, scheduler, clock, hooks);
        tray.applyVisibility(true);
    }
    // Takes its arguments by value so that they live in the coroutine's frame while it waits at
    // the gate. Both failures are thrown after that wait, so they reach the caller through the
    // awaited task and not from the call itself.
    QCoro::Task<QString> install(UpdateInfo info, std::function<void(const QString&)> status)
    {
        status(QStringLiteral("Downloading…"));
        // A second status before the gate, so that a test can tell one notice per update from one
        // notice per status.
        status(QStringLiteral("Downloading… 50%"));
        co_await qCoro(&gate, &Gate::opened);
        status(QStringLiteral("Verifying…"));
        if (installEnd == InstallEnd::unsupported)
            throw SelfUpdateUnsupported();
        if (installEnd == InstallEnd::fail)
            throw VembaError(QStringLiteral("installer hash mismatch"));
        co_return QStringLiteral("/opt/vemba/vemba");
    }
    // Lets the held install go on; the install resumes from the event loop.
    void open()
    {
        // An install must already be waiting here: a signal is not remembered, and an install
        // started afterwards would stay suspended.
        emit gate.opened();
        QCoreApplication::processEvents();
    }
    QStringList titles() const
    {
        QStringList out;
        for (const DesktopNotification& n : service.posted)
            out << n.title;
        return out;
    }
};

TEST_F(Updates, ChecksAfterTwoMinutesThenDaily)
{
    updates->scheduleChecks();
    // Stops one millisecond short of the limit, so that the next step of 1 ms shows the exact
    // edge.
    scheduler.advance(ShellUpdates::kFirstCheckMs - 1);
    EXPECT_TRUE(checkedVersions.isEmpty());
    scheduler.advance(1);
    EXPECT_EQ(checkedVersions, QStringList{QStringLiteral("1.0.0")});
    // The daily period counts from scheduleChecks() and not from the first check: kFirstCheckMs
    // has passed already, so this step ends at kCheckEveryMs - 1 and the next millisecond brings
    // the second check.
    scheduler.advance(ShellUpdates::kCheckEveryMs - ShellUpdates::kFirstCheckMs - 1);
    EXPECT_EQ(checkedVersions.size(), 1);
    scheduler.advance(1);
    EXPECT_EQ(checkedVersions.size(), 2);
    scheduler.advance(ShellUpdates::kCheckEveryMs);
    EXPECT_EQ(checkedVersions.size(), 3);
    // Up to date: nothing is posted, only the note changes.
    EXPECT_TRUE(service.posted.isEmpty());
    EXPECT_TRUE(updates->menuNote().startsWith(QStringLiteral("Up to date, checked ")));
    // Gone: the timers go with it.
    updates.reset();
    // Two more periods: a timer that outlived the object would call into freed memory or add to
    // the list.
    scheduler.advance(ShellUpdates::kCheckEveryMs * 2);
    EXPECT_EQ(checkedVersions.size(), 3);
}

TEST_F(Updates, AnnouncesEachVersionOnceAndAManualCheckAgain)
{
    next = available(QStringLiteral("1.2.0"), QStringLiteral("\n\n   Faster search  \nand more"));
    updates->scheduleChecks();
    scheduler.advance(ShellUpdates::kFirstCheckMs);
    scheduler.advance(ShellUpdates::kCheckEveryMs);
    // Two automatic checks have found 1.2.0 by now, yet there is one title.
    ASSERT_EQ(titles(), QStringList{QStringLiteral("Vemba 1.2.0 is available")});
    EXPECT_EQ(service.posted.first().body,
              QStringLiteral("Faster search\nClick to update. Vemba restarts by itself in a few seconds."));
    EXPECT_TRUE(host.labels().contains(QStringLiteral("Install update 1.2.0")));
    EXPECT_FALSE(host.labels().contains(QStringLiteral("Check for updates…")));
    EXPECT_TRUE(host.labels().contains(QStringLiteral("Checked 09:05")));

    updates->checkNow();
    // The manual check answers under a title of its own, although this version was announced
    // before.
    EXPECT_EQ(titles().last(), QStringLiteral("Update available: 1.2.0"));
    EXPECT_EQ(updates->notifiedVersions(), QSet<QString>{QStringLiteral("1.2.0")});

    // A newer version is announced in its turn.
    next = available(QStringLiteral("1.3.0"));
    scheduler.advance(ShellUpdates::kCheckEveryMs);
    EXPECT_EQ(titles().last(), QStringLiteral("Vemba 1.3.0 is available"));
    EXPECT_EQ(service.posted.last().body, QStringLiteral("Click to update. Vemba restarts by itself in a few seconds."));
}

TEST_F(Updates, TheManualCheckAlwaysTells)
{
    struct Case {
        UpdateResult result;
        QString title;
        QString body;
        bool clickable;
    };
    const QList<Case> cases = {
        {upToDate(), QStringLiteral("Vemba is up to date"), QStringLiteral("You're on the latest version."), false},
        {failedWith(QStringLiteral("127.0.0.1 answered HTTP 404.")), QStringLiteral("Vemba couldn't check for updates"),
         QStringLiteral("127.0.0.1 answered HTTP 404."), false},
        {failedWith(std::nullopt), QStringLiteral("Vemba couldn't check for updates"),
         QStringLiteral("The check did not complete."), false},
        {available(QStringLiteral("2.0")), QStringLiteral("Update available: 2.0"),
         QStringLiteral("Click to update. Vemba restarts by itself in a few seconds."), true},
    };
    for (const Case& c : cases) {
        // Set before checkNow(), which asks the hook for its answer during the call.
        next = c.result;
        updates->checkNow();
        ASSERT_FALSE(service.posted.isEmpty());
        EXPECT_EQ(service.posted.last().title, c.title);
        EXPECT_EQ(service.posted.last().body, c.body);
        EXPECT_EQ(bool(service.posted.last().onClick), c.clickable);
    }
    // The 2.0 found by hand is not recorded as announced, so a manual check does not use up the
    // automatic announcement.
    EXPECT_TRUE(updates->notifiedVersions().isEmpty());
}

TEST_F(Updates, TheTrayNoteIsRebuiltOncePerMinute)
{
    next = upToDate();
    // Set-up may have built the menu already, so rebuilds are counted from here.
    const int before = host.menus;
    updates->checkNow();
    EXPECT_EQ(host.menus, before + 1);
    // The note shows hours and minutes only. From 09:05:10 this goes to 09:05:30, where the text
    // is the same and no rebuild is due; the 40 s further down lead to 09:06:10, where it changes.
    clock.advanceMs(20'000);
    updates->checkNow();
    EXPECT_EQ(host.menus, before + 1);
    clock.advanceMs(40'000);
    updates->checkNow();
    EXPECT_EQ(host.menus, before + 2);
    EXPECT_TRUE(host.labels().contains(QStringLiteral("Up to date, checked 09:06")));
    EXPECT_TRUE(host.labels().contains(QStringLiteral("Check for updates…")));
    // The same minute but another outcome: the text differs, so the menu must follow.
    next = failedWith(QStringLiteral("x"));
    updates->checkNow();
    EXPECT_TRUE(host.labels().contains(QStringLiteral("Update check failed at 09:06")));
}

TEST_F(Updates, SelfUpdateRestartsOrFallsBackToTheDownloadPage)
{
    const UpdateInfo info = *available(QStringLiteral("1.2.0")).info;
    updates->runSelfUpdate(info);
    EXPECT_TRUE(updates->updating());
    // Only the first status is told.
    ASSERT_EQ(titles(), QStringList{QStringLiteral("Updating Vemba to 1.2.0")});
    EXPECT_EQ(service.posted.last().body, QStringLiteral("Downloading now. Vemba will restart by itself."));
    // A second click while it runs does nothing; the automatic check skips its turn.
    updates->runSelfUpdate(info);
    EXPECT_EQ(installs, 1);
    updates->scheduleChecks();
    scheduler.advance(ShellUpdates::kFirstCheckMs);
    EXPECT_TRUE(checkedVersions.isEmpty());
    open();
    // The process is ended only after the install has returned; until open() it was held at the
    // gate.
    EXPECT_EQ(ends, 1);
    // Still true after a successful install, so a late click cannot start another one while the
    // process is ending.
    EXPECT_TRUE(updates->updating());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(Updates, FailuresNotifyAndOpenOnlyAnHttpsPage)
{
    struct Case {
        InstallEnd end;
        QString url;
        QString title;
        QString body;
        bool opens;
    };
    const QList<Case> cases = {
        {InstallEnd::unsupported, QStringLiteral("https://vemba.app/v.tar.gz"), QStringLiteral("Vemba 1.2.0 is ready"),
         QStringLiteral("Opening the download page in your browser."), true},
        {InstallEnd::fail, QStringLiteral("https://vemba.app/v.tar.gz"), QStringLiteral("Update could not install itself"),
         QStringLiteral("Installer hash mismatch. Opening the download page instead."), true},
        {InstallEnd::unsupported, QStringLiteral("http://vemba.app/v.tar.gz"), QStringLiteral("Vemba 1.2.0 is ready"),
         QStringLiteral("Opening the download page in your browser."), false},
        {InstallEnd::fail, QStringLiteral("file:///home/u/.bashrc"), QStringLiteral("Update could not install itself"),
         QStringLiteral("Installer hash mismatch. Opening the download page instead."), false},
        {InstallEnd::fail, QStringLiteral("javascript:alert(1)"), QStringLiteral("Update could not install itself"),
         QStringLiteral("Installer hash mismatch. Opening the download page instead."), false},
    };
    for (const Case& c : cases) {
        installEnd = c.end;
        // The whole list is compared below, so pages opened by the case before must not remain in
        // it.
        opened.clear();
        updates->runSelfUpdate(*available(QStringLiteral("1.2.0"), {}, c.url).info);
        open();
        // The flag has to fall after a failure; otherwise the next case's runSelfUpdate() would be
        // ignored like a second click.
        EXPECT_FALSE(updates->updating());
        EXPECT_EQ(service.posted.last().title, c.title);
        // The error's text is made into a sentence: "installer hash mismatch" gets a capital and a
        // full stop before the second sentence follows.
        EXPECT_EQ(service.posted.last().body, c.body);
        // The address comes with the check's answer, and a browser or desktop would act on
        // whatever scheme it is handed, so http, file and javascript addresses must leave this
        // list empty.
        EXPECT_EQ(opened, c.opens ? QList<QUrl>{QUrl(c.url)} : QList<QUrl>{}) << c.url.toStdString();
    }
    EXPECT_EQ(ends, 0);
}

TEST_F(Updates, AClickOnTheAnnouncementInstalls)
{
    next = available(QStringLiteral("1.2.0"));
    updates->scheduleChecks();
    scheduler.advance(ShellUpdates::kFirstCheckMs);
    // The click runs the install up to the gate within this call, so the counter can be read at
    // once.
    ASSERT_TRUE(service.click(0));
    EXPECT_EQ(installs, 1);
    open();
    EXPECT_EQ(ends, 1);
}

TEST_F(Updates, UpdateBody)
{
    // The first line of the notes that is not blank is used, trimmed; notes made of blanks and
    // line breaks count as none and add no empty line.
    const struct {
        const char* notes;
        const char* body;
    } cases[] = {
        {"", "Click to update. Vemba restarts by itself in a few seconds."},
        {"  \n \n", "Click to update. Vemba restarts by itself in a few seconds."},
        {"\n\n  Faster search  \nmore", "Faster search\nClick to update. Vemba restarts by itself in a few seconds."},
        {"One line", "One line\nClick to update. Vemba restarts by itself in a few seconds."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellUpdates::updateBody(UpdateInfo{QStringLiteral("1"), QString(), QString::fromUtf8(c.notes), {}}),
                  QString::fromUtf8(c.body));
}

} // namespace

#include "shell_updates_test.moc"
