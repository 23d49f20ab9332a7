// The popup, unchanged, on the server-backed repository: it lists what the server holds,
// searches it through the index, and a Vault change made in it reaches the server.
// With VEMBA_SHOTS_DIR set it also writes what it showed there.
#include "core/scheduler.h"
#include "sync/item_envelope.h"
#include "sync/sync_socket.h"
#include "sync/worker_repo.h"
#include "sync_test_support.h"
#include "theme/vemba_theme.h"
#include "ui/popup/chrome.h"
#include "ui/popup/logic/popup_state.h"
#include "ui/popup/popup_view.h"
#include "ui/widgets/fonts.h"
#include "vault/vemba_crypto.h"

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace vemba;
using namespace vemba::testing;
using namespace vemba::popup;

namespace {

// The comma operator runs qputenv while statics are initialised, before main, and then yields
// true. The test asserts the constant, which also keeps it in use.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);
const QString kToken = QStringLiteral("popup-device-token-0123456789");
const QString kPassphrase = QStringLiteral("orbit lantern cactus velvet");

// Ages count seconds back from 1'800'000'000, the instant the test's ManualClock starts at in
// milliseconds. An age of 120 gives 1'799'999'880, and a negative age gives a time after the
// start.
Vemba item(const char* uid, qint64 age, const char* content, QStringList userTags = {}, bool vault = false)
{
    Vemba v;
    v.uid = QString::fromLatin1(uid);
    v.createdAt = v.updatedAt = 1'800'000'000 - age;
    v.content = QString::fromUtf8(content);
    v.preview = v.content;
    v.byteSize = v.content->toUtf8().size();
    v.userTags = std::move(userTags);
    v.promoted = vault;
    v.device = QStringLiteral("Desk");
    return v;
}

// Lets the network and detached work run until `done`, for at most three seconds.
bool spinUntil(const std::function<bool()>& done)
{
    // A local loop is what lets sockets and detached tasks progress while the test waits. It ends
    // on the 5 ms poll that finds the condition true, or on the 3 s timer.
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    tick.start(5);
    // A condition that already holds skips the loop. It is tested once more on return, so a
    // timeout comes back as false.
    if (!done())
        loop.exec();
    return done();
}

void saveShot(QWidget& view, const char* name)
{
    const QString dir = qEnvironmentVariable("VEMBA_SHOTS_DIR");
    if (!dir.isEmpty())
        view.grab().save(QDir(dir).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

TEST(WorkerRepoPopupTest, ThePopupListsSearchesAndPromotesThroughTheServer)
{
    ASSERT_TRUE(kWidgetsApp);
    SyncTestServer server;
    ASSERT_TRUE(server.start());
    server.control(QStringLiteral("settings"), Json{{"selfhost_token", kToken.toStdString()}});
    QNetworkAccessManager nam;
    const VembaCrypto::NewKey key = VembaCrypto::createKeyParams(kPassphrase);
    // Waits for the answer before returning its status, so consecutive puts reach the server in
    // the order written.
    const auto put = [&](const QString& path, const Json& body) {
        return awaitTask(sendRequest(nam, "PUT", QUrl(server.base() + path), bearerHeaders(kToken, true),
                                     dumpJsonBytes(body), 5000))
            .status;
    };
    // The key parameters must be stored before the repository loads, since it unlocks from them
    // with the same passphrase. Items are then sealed under the master key they protect.
    ASSERT_EQ(put(QStringLiteral("/keyparams"), key.keyParams), 200);
    const QList<Vemba> seeded{
        item("u1", 120, "rsync -avz ./site/ deploy@10.0.0.7:/srv/www"),
        item("u2", 480, "git rebase -i origin/main", {QStringLiteral("git")}),
        item("u3", 900, "kubectl rollout restart deploy/api -n staging", {QStringLiteral("ops")}, true),
        item("u4", 3600, "WireGuard endpoint 51820, persistent keepalive 25", {}, true),
        item("u5", 7200, "Quarterly budget review: Thursday 10:00"),
    };
    for (const Vemba& v : seeded)
        ASSERT_EQ(put(QStringLiteral("/vemba/") + v.uid, sealItemEnvelope(key.masterKey, v)), 200);

    ManualClock clock{1'800'000'000'000};
    ManualScheduler scheduler{clock};
    QTemporaryDir support;
    WorkerRepo::Options o;
    o.supportDir = support.path();
    o.clock = &clock;
    o.scheduler = &scheduler;
    WorkerRepo repo(server.base(), kToken, kPassphrase, o);
    awaitTask(repo.loadAsync());
    // Builds the index directly instead of waiting for the scheduled build, so the searches below
    // run against a ready index.
    awaitTask(repo.buildIndexChunked());
    ASSERT_TRUE(repo.indexReady());

    PopupParams params;
    params.repo = &repo;
    params.onClose = [] {};
    params.onOpenSettings = [] {};
    params.onPasted = [] {};
    loadAppFonts(); // the app's faces and icon glyphs, as the shell loads them
    QWidget window;
    VembaTheme::install(&window, VembaColors::dark);
    // The popup gets a scheduler apart from the repository's, so its search delay can be run
    // without asking the repository's scheduler to run its nudges.
    ManualScheduler popupScheduler{clock};
    PopupView view(params, PopupServices{}, popupScheduler, clock, QTimeZone::utc(), &window);
    window.resize(440, 540);
    view.resize(440, 540);
    window.show();
    view.refresh();
    QApplication::processEvents();
    QStringList shown;
    for (const Vemba& v : view.state().results())
        shown << v.uid;
    // The ages rise from u1 to u5, so newest first is the same as uid order.
    EXPECT_EQ(shown, (QStringList{"u1", "u2", "u3", "u4", "u5"}));
    saveShot(view, "worker-popup-all");

    QTest::keyClicks(view.searchEdit(), QStringLiteral("deploy"));
    // Typing only arms a timer on the manual scheduler, so time has to be moved by hand before the
    // results follow the text.
    popupScheduler.advance(500);
    view.refresh();
    QApplication::processEvents();
    shown.clear();
    for (const Vemba& v : view.state().results())
        shown << v.uid;
    // "deploy" is the login name in u1 and part of "deploy/api" in u3. Their order is left
    // unchecked.
    EXPECT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown.contains(QStringLiteral("u3")));
    EXPECT_TRUE(shown.contains(QStringLiteral("u1")));
    saveShot(view, "worker-popup-search");

    // The Vault change goes to the server at once.
    clock.advanceMs(60'000);
    // Of the two hits u3 is already in the Vault, so this finds u1. It is a copy, so it stays
    // valid when the results change.
    const Vemba first = *std::find_if(view.state().results().cbegin(), view.state().results().cend(),
                                      [](const Vemba& v) { return !v.promoted; });
    repo.promote(first, true);
    const QString promoted = first.uid;
    // An empty outbox shows only that the entry was settled, and a refused one is dropped too. The
    // server's own list is therefore read below.
    ASSERT_TRUE(spinUntil([&] { return repo.outbox().isEmpty(); }));
    view.refresh();
    QApplication::processEvents();
    saveShot(view, "worker-popup-promoted");
    const HttpAnswer pulled =
        awaitTask(sendRequest(nam, "GET", QUrl(server.base() + QStringLiteral("/vembas?since=0&limit=500")),
                              bearerHeaders(kToken), {}, 5000));
    const std::optional<Json> listed = pulled.jsonObject();
    ASSERT_TRUE(listed.has_value());
    bool found = false;
    // The Vault flag is a plain field of the envelope, so it can be checked without opening the
    // seal.
    for (const Json& env : listed->at("items"))
        if (env.value("uid", std::string()) == promoted.toStdString())
            found = env.value("promoted", false);
    EXPECT_TRUE(found);

    // Another device copies something while the popup is open: the nudge brings it in.
    const SyncSocket* socket = repo.syncSocket();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(spinUntil([&] { return socket->connected(); }));
    // Counted before the put, so a message that arrives while the put is still awaited is not
    // missed.
    const int seen = socket->messagesSeen();
    ASSERT_EQ(put(QStringLiteral("/vemba/u6"),
                  sealItemEnvelope(key.masterKey, item("u6", -120, "ssh-keygen -t ed25519 -C phone"))),
              200);
    ASSERT_TRUE(spinUntil([&] { return socket->messagesSeen() > seen; }));
    // The nudge waits out a quiet spell on the repository's scheduler. Advancing by exactly that
    // spell starts the pull, which then needs the real event loop to finish.
    scheduler.advance(SyncSocket::kDebounceMs);
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(repo.items().cbegin(), repo.items().cend(),
                           [](const Vemba& v) { return v.uid == QLatin1String("u6"); });
    }));
    // The text of u6 does not contain "deploy", so the search must be cleared before it can show.
    // Its age of -120 puts it above the seeded items.
    view.searchEdit()->selectAll();
    QTest::keyClick(view.searchEdit(), Qt::Key_Backspace);
    popupScheduler.advance(500);
    view.refresh();
    QApplication::processEvents();
    ASSERT_FALSE(view.state().results().isEmpty());
    EXPECT_EQ(view.state().results().first().uid, QStringLiteral("u6"));
    saveShot(view, "worker-popup-nudged");
}

} // namespace
