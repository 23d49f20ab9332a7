// The connect form on its own with a caller the test holds, and the gallery's connect
// surface against the test sync server: the popup lists the server's items, a wrong
// passphrase and an unreachable server show their messages.
#include "core/json.h"
#include "desk/local_desk_repo.h"
#include "support/await_task.h"
#include "support/sync_server/sync_test_server.h"
#include "sync/item_envelope.h"
#include "sync/sync_http.h"
#include "sync/worker_repo.h"
#include "theme/vemba_theme.h"
#include "ui/gallery/connect_view.h"
#include "ui/gallery/gallery_app.h"
#include "ui/popup/logic/popup_state.h"
#include "ui/popup/popup_view.h"
#include "ui/widgets/fonts.h"
#include "vault/vemba_crypto.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

using namespace vemba;
using namespace vemba::gallery;
using namespace vemba::testing;

namespace {

// Runs during static initialisation, so the variable is set before main looks at it. The comma
// expression drops qputenv's result and yields true.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);
const QString kToken = QStringLiteral("gallery-device-token-0123456789");
const QString kPassphrase = QStringLiteral("orbit lantern cactus velvet");

// A caller that keeps the form waiting until the test lets it answer.
struct HeldCaller {
    QStringList args;
    int calls = 0;
    std::optional<QString> answer;
    QTimer release;

    // Single shot, so the timer is inactive again once it has fired; answerWith waits for exactly
    // that.
    HeldCaller() { release.setSingleShot(true); }

    ConnectView::Connect callback()
    {
        return [this](QString url, QString token, QString passphrase) { return attempt(url, token, passphrase); };
    }
    // The arguments are noted before the first suspension, so a test can read them right after the
    // click. They are taken by value because the coroutine outlives the call that started it, and
    // answer is read only after the timer fires, so it may be set late.
    QCoro::Task<std::optional<QString>> attempt(QString url, QString token, QString passphrase)
    {
        ++calls;
        args = {url, token, passphrase};
        co_await qCoro(&release, &QTimer::timeout);
        co_return answer;
    }
    // The answer is stored before the timer starts, since attempt reads it on waking. A zero timer
    // fires from the event loop, not inside start(), so the wait has to turn the loop; the last
    // processEvents lets the form handle what the answer queued.
    void answerWith(std::optional<QString> text)
    {
        answer = std::move(text);
        release.start(0);
        waitFor([this] { return !release.isActive(); });
        QApplication::processEvents();
    }
};

TEST(ConnectForm, PassesTheFieldsTrimmedShowsBusyAndTheAnswerLessItsStatePrefix)
{
    ASSERT_TRUE(kWidgetsApp);
    QWidget window;
    VembaTheme::install(&window, VembaColors::dark);
    HeldCaller caller;
    auto* view = new ConnectView(QStringLiteral("https://api.example.test"), QString(), caller.callback(), &window);
    window.show();
    EXPECT_EQ(view->urlField()->text(), "https://api.example.test");
    EXPECT_TRUE(view->tokenField()->text().isEmpty());
    EXPECT_TRUE(view->passField()->text().isEmpty());
    EXPECT_EQ(view->tokenField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view->passField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view->buttonLabel(), "Connect & decrypt");

    view->urlField()->setText(QStringLiteral("  http://127.0.0.1:9/  "));
    view->tokenField()->setText(QStringLiteral(" tok-123\t"));
    view->passField()->setText(QStringLiteral(" pass phrase "));
    QTest::mouseClick(view->button(), Qt::LeftButton);
    // The address loses its two spaces on either side and the token its space and tab, but the
    // passphrase keeps its outer spaces, because they are part of the secret and trimming them
    // would give another key.
    EXPECT_EQ(caller.args, QStringList({"http://127.0.0.1:9/", "tok-123", " pass phrase "}));
    EXPECT_TRUE(view->busy());
    EXPECT_EQ(view->buttonLabel(), "Connecting\u2026");
    // Both ways in are tried while the first attempt is still held: the button and a direct
    // submit(). The count must stay at 1.
    QTest::mouseClick(view->button(), Qt::LeftButton);
    view->submit();
    EXPECT_EQ(caller.calls, 1) << "a second attempt started while one ran";

    caller.answerWith(QStringLiteral("Bad state: Wrong passphrase for this account."));
    EXPECT_FALSE(view->busy());
    EXPECT_EQ(view->buttonLabel(), "Connect & decrypt");
    // Only the leading "Bad state: " is cut, the rest of the answer is shown unchanged.
    EXPECT_EQ(view->errorText(), "Wrong passphrase for this account.");
    EXPECT_EQ(view->passField()->text(), " pass phrase ") << "the fields stay as typed";

    // Empty fields are not refused; another prefix is shown as it comes.
    view->urlField()->clear();
    view->tokenField()->clear();
    view->passField()->clear();
    QTest::mouseClick(view->button(), Qt::LeftButton);
    // The new attempt is still held here, so the missing error shows that it is cleared at the
    // start and not when the answer comes.
    EXPECT_FALSE(view->errorText()) << "the old error stays during a new attempt";
    EXPECT_EQ(caller.args, QStringList({"", "", ""}));
    caller.answerWith(QStringLiteral("Exception: no server"));
    EXPECT_EQ(view->errorText(), "Exception: no server");

    // Success: no error line.
    QTest::mouseClick(view->button(), Qt::LeftButton);
    caller.answerWith(std::nullopt);
    EXPECT_FALSE(view->errorText());
}

TEST(ConnectForm, AnAnswerAfterTheFormHasGoneIsDropped)
{
    QWidget window;
    VembaTheme::install(&window, VembaColors::dark);
    HeldCaller caller;
    auto* view = new ConnectView(QString(), QString(), caller.callback(), &window);
    // The attempt is suspended on the timer when the form is deleted, so the answer arrives with
    // no form left to take it. The test passes if resuming does not touch the deleted view.
    view->submit();
    delete view;
    caller.answerWith(QStringLiteral("late"));
    EXPECT_EQ(caller.calls, 1);
}

// A larger age means an older item: 120 gives a time of 1,799,999,880. The size counts UTF-8
// bytes, not characters, and reads content, so content must be set first.
Vemba item(const char* uid, qint64 age, const char* content, bool vault = false)
{
    Vemba v;
    v.uid = QString::fromLatin1(uid);
    v.createdAt = v.updatedAt = 1'800'000'000 - age;
    v.content = QString::fromUtf8(content);
    v.preview = v.content;
    v.byteSize = v.content->toUtf8().size();
    v.promoted = vault;
    v.device = QStringLiteral("Desk");
    return v;
}

// Puts a sealed account on a local test server and opens the gallery on its connect surface, so
// each test only has to fill in the form.
class GalleryConnect : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kWidgetsApp);
        loadAppFonts();
        ASSERT_TRUE(server.start());
        // The token is set before the first put, as those requests carry it in their headers.
        server.control(QStringLiteral("settings"), Json{{"selfhost_token", kToken.toStdString()}});
        // The server is given the key parameters, and the items are sealed with the master key
        // made along with them. A client that enters the same passphrase can derive that key again
        // and open the items.
        const VembaCrypto::NewKey key = VembaCrypto::createKeyParams(kPassphrase);
        ASSERT_EQ(put(QStringLiteral("/keyparams"), key.keyParams), 200);
        for (const Vemba& v : seeded)
            ASSERT_EQ(put(QStringLiteral("/vemba/") + v.uid, sealItemEnvelope(key.masterKey, v)), 200);

        GalleryOptions options;
        options.surface = GallerySurface::connect;
        app = std::make_unique<GalleryApp>(options);
        app->resize(1240, 900);
        app->show();
        QApplication::processEvents();
    }

    // Blocks until the request has finished and answers the HTTP status, so SetUp can insist on
    // 200 for each step.
    int put(const QString& path, const Json& body)
    {
        return awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + path), bearerHeaders(kToken, true),
                                     dumpJsonBytes(body), 5000))
            .status;
    }

    // Null when the content is not a connect form, as after a successful connection.
    ConnectView* form() const { return dynamic_cast<ConnectView*>(app->content()); }

    // Fills the form as a user types it and taps the button; waits for the answer.
    void connect(const QString& url, const QString& passphrase)
    {
        ConnectView* view = form();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(view, nullptr);
        view->urlField()->setText(url);
        view->tokenField()->setText(kToken);
        view->passField()->setText(passphrase);
        QTest::mouseClick(view->button(), Qt::LeftButton);
        // The surface is checked first: once the popup has replaced the form, form() is null and
        // must not be asked whether it is busy.
        ASSERT_TRUE(waitFor([&] { return app->surface() != GallerySurface::connect || !form()->busy(); }, 20'000));
        QApplication::processEvents();
    }

    // Sorted, so the comparison does not depend on the popup's own order. Without a popup the list
    // is empty, which fails the comparison instead of crashing.
    QStringList listedUids() const
    {
        auto* popup = app->content()->findChild<popup::PopupView*>();
        QStringList uids;
        if (popup)
            for (const Vemba& v : popup->state().results())
                uids << v.uid;
        uids.sort();
        return uids;
    }

    const QList<Vemba> seeded{
        item("s1", 120, "rsync -avz ./site/ deploy@10.0.0.7:/srv/www"),
        item("s2", 480, "git rebase -i origin/main"),
        item("s3", 900, "kubectl rollout restart deploy/api -n staging", true),
    };
    // Members are destroyed in reverse order, so the app goes first, while the server and the
    // network manager still stand.
    SyncTestServer server;
    QNetworkAccessManager nam;
    std::unique_ptr<GalleryApp> app;
};

TEST_F(GalleryConnect, TheFormStartsOnTheHostedAddressAndTheRightPassphraseShowsTheServersItems)
{
    EXPECT_EQ(form()->urlField()->text(), app->deskRepo().syncPart().hostedApiBase());
    EXPECT_TRUE(form()->tokenField()->text().isEmpty());

    // The spaces around the address check the trimming through the whole app, as an untrimmed
    // address would have to reach the server too.
    connect(QStringLiteral("  ") + server.base() + QStringLiteral(" "), kPassphrase);
    ASSERT_EQ(app->surface(), GallerySurface::popup);
    ASSERT_NE(app->workerRepo(), nullptr);
    EXPECT_EQ(listedUids(), QStringList({"s1", "s2", "s3"}));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    if (const QString dir = qEnvironmentVariable("VEMBA_SHOTS_DIR"); !dir.isEmpty())
        app->grab().save(QDir(dir).filePath(QStringLiteral("connect-popup.png")));
    // The cache of the live account must lie in the gallery's sandbox folder, not among the user's
    // own files.
    EXPECT_FALSE(app->workerRepo()->cacheFile().startsWith(QDir::homePath() + "/.local"));
    EXPECT_TRUE(app->workerRepo()->cacheFile().startsWith(app->sandbox().dataDir()));

    // The popup keeps the server's items after other surfaces were shown.
    app->select(GallerySurface::lock);
    app->select(GallerySurface::popup);
    QApplication::processEvents();
    EXPECT_EQ(listedUids(), QStringList({"s1", "s2", "s3"}));
}

// A failed attempt must leave nothing behind: no worker repo is kept, the button has its first
// label again, and the same form can be used for the second attempt.
TEST_F(GalleryConnect, AWrongPassphraseShowsItsErrorAndKeepsTheForm)
{
    connect(server.base(), QStringLiteral("not the passphrase"));
    EXPECT_EQ(app->surface(), GallerySurface::connect);
    EXPECT_EQ(form()->errorText(), "Wrong passphrase for this account.");
    if (const QString dir = qEnvironmentVariable("VEMBA_SHOTS_DIR"); !dir.isEmpty())
        app->grab().save(QDir(dir).filePath(QStringLiteral("connect-wrong.png")));
    EXPECT_EQ(app->workerRepo(), nullptr);
    EXPECT_EQ(form()->buttonLabel(), "Connect & decrypt");

    // The same form, corrected, connects.
    connect(server.base(), kPassphrase);
    EXPECT_EQ(app->surface(), GallerySurface::popup);
    EXPECT_EQ(listedUids(), QStringList({"s1", "s2", "s3"}));
}

TEST_F(GalleryConnect, AnUnreachableServerShowsItsMessage)
{
    // A port that was just free: nothing answers there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // The port is read before close(), because a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    connect(QStringLiteral("http://127.0.0.1:%1").arg(port), kPassphrase);
    EXPECT_EQ(app->surface(), GallerySurface::connect);
    EXPECT_EQ(form()->errorText(), "Offline. Connect once with a signal to set up.");
    EXPECT_EQ(app->workerRepo(), nullptr);
}

} // namespace
