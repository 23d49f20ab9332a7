// The About pane: its facts, the update check's line and buttons, the in-place install
// with its fall-back, the diagnostics line and the "Copied" state.
#include "core/error.h"
#include "core/scheduler.h"
#include "theme/vemba_theme.h"
#include "ui/settings/about_pane.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/marked_line.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

using namespace vemba;

namespace {

// Runs while globals are initialised, so the variable is set before main() builds the application.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

// Its signal is the gate that the fake check and install wait on. Because Q_OBJECT appears in a
// .cpp file, the .moc include at the end of the file is needed to link.
class Hold : public QObject {
    Q_OBJECT
  signals:
    void released();
};

class About : public ::testing::Test {
  protected:
    ManualClock clock;
    ManualScheduler scheduler{clock};
    // Owns the panes. It is declared after scheduler so that it is destroyed first, while the
    // scheduler its panes point to still exists.
    QWidget root;
    Hold hold;
    // What check() returns. It is read only after any hold, so a test may still change it while a
    // check is waiting.
    UpdateResult next;
    bool holdCheck = false;
    // True makes install() throw after its last status, which drives the pane into its fall-back.
    bool failInstall = true;
    QStringList copies;
    QList<QUrl> opened;
    int logs = 0;
    QString version = QStringLiteral("1.4.2");
    QString deviceName = QStringLiteral("Ada's laptop");
    QString computerName;
    QWidget* pushed = nullptr;

    About() { VembaTheme::install(&root, VembaColors::light); }
    // A pushed page is handed over to the host, here the fixture. Deleting null is harmless when
    // no page was pushed.
    ~About() override { delete pushed; }

    QCoro::Task<UpdateResult> check(QString)
    {
        // A QCoro task starts running at once, so without the hold it ends inside the call and the
        // test can read the result right after checkUpdates().
        if (holdCheck)
            co_await qCoro(&hold, &Hold::released);
        co_return next;
    }
    // Reports two steps, then waits, so a test sees the 40% line as soon as the call returns. The
    // status function is taken by value because it is used again after the wait, when the caller's
    // copy may be gone.
    QCoro::Task<> install(UpdateInfo, std::function<void(const QString&)> status)
    {
        status(QStringLiteral("Downloading…"));
        status(QStringLiteral("Downloading… 40%"));
        co_await qCoro(&hold, &Hold::released);
        status(QStringLiteral("Verifying…"));
        if (failInstall)
            throw VembaError(QStringLiteral("installer hash mismatch"));
    }
    // Builds a pane on fake services that read the fixture's fields at each call, so a test can
    // change a name or version after the pane exists. Root owns the pane; tests must not delete
    // it.
    AboutPane* pane()
    {
        AboutServices s;
        s.appVersion = [this] { return version; };
        s.checkForUpdate = [this](QString v) { return check(v); };
        s.installUpdate = [this](UpdateInfo info, std::function<void(const QString&)> status) {
            return install(std::move(info), std::move(status));
        };
        s.openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        s.openLogs = [this] { ++logs; };
        s.deviceName = [this] { return deviceName; };
        // The outer spaces are deliberate input: the diagnostics test expects them trimmed.
        s.osVersion = [] { return QStringLiteral("  Debian GNU/Linux 12 (bookworm), X11 "); };
        s.computerName = [this] { return computerName; };
        s.copyText = [this](const QString& text) { copies << text; };
        s.pushPage = [this](QWidget* page) { pushed = page; };
        s.scheduler = &scheduler;
        auto* p = new AboutPane(s, &root);
        p->setGeometry(0, 0, 620, 760);
        root.resize(620, 760);
        root.show();
        p->show();
        return p;
    }
    // Lets the held check or install go on; it resumes from the event loop.
    void release()
    {
        emit hold.released();
        QCoreApplication::processEvents();
    }
    static UpdateResult availableResult(const QString& notes)
    {
        UpdateResult r;
        r.outcome = UpdateOutcome::available;
        r.info = UpdateInfo{QStringLiteral("1.5.0"), QStringLiteral("https://vemba.app/vemba-1.5.0.tar.gz"), notes, {}};
        return r;
    }
};

TEST_F(About, FactsAndDiagnostics)
{
    AboutPane* p = pane();
    EXPECT_EQ(p->versionText(), QStringLiteral("1.4.2"));
    EXPECT_FALSE(p->updateLineShown());
    EXPECT_EQ(p->checkButton()->spec().label, QStringLiteral("Check for updates"));
    p->copyDiagnostics();
    EXPECT_EQ(copies, QStringList{QStringLiteral(
                          "Vemba 1.4.2 · Debian GNU/Linux 12 (bookworm), X11 · device \"Ada's laptop\"")});
    p->openLogs();
    EXPECT_EQ(logs, 1);
    p->openLicenses();
    ASSERT_TRUE(pushed);
}

TEST_F(About, VersionNotLoaded)
{
    version.clear();
    deviceName.clear();
    AboutPane* p = pane();
    EXPECT_EQ(p->versionText(), QStringLiteral("—"));
    // An unknown version shows as a dash in the pane but as a question mark in the diagnostics.
    EXPECT_TRUE(p->diagnostics().startsWith(QStringLiteral("Vemba ? · ")));
    EXPECT_TRUE(p->diagnostics().endsWith(QStringLiteral("device \"?\"")));
    // The device name comes first, then the computer name, then "?". The same pane gives the new
    // answer, so the line is built afresh on each call.
    computerName = QStringLiteral("ADA-PC");
    EXPECT_TRUE(p->diagnostics().endsWith(QStringLiteral("device \"ADA-PC\"")));
}

TEST_F(About, CopiedEndsTwoSecondsAfterTheFirstPress)
{
    AboutPane* p = pane();
    p->copyDiagnostics();
    scheduler.advance(1200);
    // A second press copies again but does not restart the two seconds. The state ends at 1200 +
    // 800 = 2000 ms; a restart would have kept it until 3200.
    p->copyDiagnostics();
    EXPECT_EQ(copies.size(), 2);
    EXPECT_TRUE(p->copied());
    EXPECT_EQ(p->copyButton()->spec().label, QStringLiteral("Copied"));
    EXPECT_EQ(p->copyButton()->spec().icon, char32_t(0xE06C));
    EXPECT_TRUE(p->copyButton()->isActionable());
    scheduler.advance(800);
    EXPECT_FALSE(p->copied());
    EXPECT_EQ(p->copyButton()->spec().label, QStringLiteral("Copy diagnostics"));
}

TEST_F(About, EachCheckStartsCleanAndShowsItsLine)
{
    AboutPane* p = pane();
    next = availableResult(QStringLiteral("  Faster search\n  "));
    p->checkUpdates();
    EXPECT_EQ(p->updateLineText(), QStringLiteral("Update available: 1.5.0"));
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents.
    EXPECT_FALSE(p->updateNowButton()->isHidden());
    EXPECT_TRUE(p->downloadPageButton()->isHidden());
    EXPECT_EQ(p->notesText(), QStringLiteral("Faster search"));
    EXPECT_TRUE(p->notesShown());

    // While the next check runs the line is gone and the button waits.
    holdCheck = true;
    next.outcome = UpdateOutcome::upToDate;
    // Clears the offer from the first check, so that an up-to-date result carries no version.
    next.info.reset();
    p->checkUpdates();
    EXPECT_FALSE(p->updateLineShown());
    EXPECT_EQ(p->checkButton()->spec().label, QStringLiteral("Checking…"));
    EXPECT_FALSE(p->checkButton()->isActionable());
    p->checkUpdates(); // a second press does nothing
    release();
    EXPECT_EQ(p->updateLineText(), QStringLiteral("You're on the latest version."));
    EXPECT_EQ(p->findChild<MarkedLine*>(QStringLiteral("updateLine"))->mark(), std::nullopt);
    EXPECT_TRUE(p->updateNowButton()->isHidden());
    EXPECT_TRUE(p->downloadPageButton()->isHidden());
    EXPECT_FALSE(p->updateFailed());

    holdCheck = false;
    next = UpdateResult{UpdateOutcome::failed, std::nullopt, QStringLiteral("127.0.0.1 answered HTTP 404.")};
    p->checkUpdates();
    EXPECT_EQ(p->updateLineText(), QStringLiteral("Couldn't check for updates. 127.0.0.1 answered HTTP 404."));
    EXPECT_TRUE(p->updateFailed());
    // A failure line, marked as every failure is; the other outcomes have no mark.
    auto* line = p->findChild<MarkedLine*>(QStringLiteral("updateLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->mark(), std::optional(kFailureMark));
    EXPECT_FALSE(p->downloadPageButton()->isHidden());
    // The button has only just been shown; handling pending events lets the layout place it before
    // the click.
    QApplication::processEvents();
    QTest::mouseClick(p->downloadPageButton(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(AboutLinks::downloadPage())});

    next = UpdateResult{UpdateOutcome::failed, std::nullopt, std::nullopt};
    p->checkUpdates();
    // With no message the sentence ends cleanly, without a trailing space or an empty reason.
    EXPECT_EQ(p->updateLineText(), QStringLiteral("Couldn't check for updates."));

    // Notes of nothing but white space are trimmed to empty and count as none.
    next = availableResult(QStringLiteral("   \n  "));
    p->checkUpdates();
    EXPECT_FALSE(p->notesShown());
}

TEST_F(About, AFailedInstallOffersItAgainAndOpensTheDownload)
{
    AboutPane* p = pane();
    next = availableResult(QString());
    p->checkUpdates();
    p->installUpdate();
    EXPECT_TRUE(p->installing());
    EXPECT_FALSE(p->updateNowButton()->isActionable());
    // The install now waits on the hold, so the last status sent before it is still on show.
    EXPECT_EQ(p->updateLineText(), QStringLiteral("Downloading… 40%"));
    // Lets the install go on to "Verifying…" and then throw. The fall-back line replaces that
    // status, and the exception's own text is not shown.
    release();
    EXPECT_FALSE(p->installing());
    EXPECT_EQ(p->updateLineText(), QStringLiteral("Could not update in place. Opening the download page."));
    // The address comes from the update on offer, unlike after a failed check, where the button
    // opens the general download page.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://vemba.app/vemba-1.5.0.tar.gz"))});
    // The offer survives the failure, which is what allows another try.
    EXPECT_TRUE(p->updateInfo());
    EXPECT_TRUE(p->updateNowButton()->isActionable());
}

TEST_F(About, OnlyAnHttpsDownloadIsOpened)
{
    AboutPane* p = pane();
    next = availableResult(QString());
    // The check accepts this address and still offers the update. The scheme matters only in the
    // fall-back, where a file address must not reach openUrl.
    next.info->url = QStringLiteral("file:///etc/passwd");
    p->checkUpdates();
    p->installUpdate();
    release();
    EXPECT_EQ(p->updateLineText(), QStringLiteral("Could not update in place. Opening the download page."));
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace

#include "about_pane_test.moc"
