// The single-instance lock, the data folder's modes, reads of files named on the
// clipboard, the link socket under a flood of connections, and a quit on SIGTERM or SIGHUP.
#include "platform/bounded_read.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/quit_signals.h"
#include "platform/session/local_link_channel.h"
#include "start_elsewhere.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Keeps only the nine permission bits, so results compare directly with values such as 0600. A
// failed stat is recorded as a test failure but does not end the calling test.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

} // namespace

TEST(InstanceLock, OnlyOneHolderPerDataFolderUntilItLetsGo)
{
    QTemporaryDir dir;
    // Held by pointer so that reset() can release the lock in mid-test, while second lives on and
    // tries again.
    auto first = std::make_unique<InstanceLock>(dir.path());
    ASSERT_TRUE(first->acquire());
    EXPECT_EQ(modeOf(dir.filePath(InstanceLock::fileName())), 0600u);

    InstanceLock second(dir.path());
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.acquire(120)) << "a short wait does not help while the first holds it";

    QTemporaryDir other;
    EXPECT_TRUE(InstanceLock(other.path()).acquire()) << "another data folder is another instance";

    first.reset();
    EXPECT_TRUE(second.acquire());
}

TEST(DataFolder, AnExistingFolderOfTheUserIsNarrowedToTheOwner)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("data");
    ASSERT_TRUE(QDir().mkpath(dir));
    // chmod sets the mode whatever the umask is, so the check for 0700 starts from a folder that
    // group and others could enter.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    QProcessEnvironment e;
    e.insert(QStringLiteral("VEMBA_DATA_DIR"), dir);
    EXPECT_EQ(appDataDir(e), dir);
    EXPECT_EQ(modeOf(dir), 0700u);
}

TEST(BoundedRead, ReadsRegularFilesWhollyAndRefusesWhatWouldBlockOrOverflow)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("note.txt");
    {
        // The inner scope closes the file, which writes out its buffer before the reads below.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'n'));
    }
    // The limit is inclusive: 3000 bytes pass a limit of 3000, while 2999 gives tooLarge and not a
    // shortened read.
    BoundedRead r = readFileBounded(file, 3000);
    EXPECT_EQ(r.result, BoundedRead::Result::ok);
    EXPECT_EQ(r.bytes, QByteArray(3000, 'n'));
    EXPECT_EQ(readFileBounded(file, 2999).result, BoundedRead::Result::tooLarge);

    // A kernel file reports no size but has content; it is read up to the cap.
    r = readFileBounded(QStringLiteral("/proc/self/status"), 1 << 20);
    EXPECT_EQ(r.result, BoundedRead::Result::ok);
    EXPECT_TRUE(r.bytes.contains("Name:"));
    // An endless device counts as failed, not as tooLarge, although it could fill the limit of
    // 1048576 bytes.
    EXPECT_EQ(readFileBounded(QStringLiteral("/dev/zero"), 1 << 20).result, BoundedRead::Result::failed);

    // The write end stays open and nothing is written, so an ordinary blocking read of this pipe
    // would wait without end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(readFileBounded(QStringLiteral("/proc/self/fd/%1").arg(fds[0]), 100).result, BoundedRead::Result::failed);
    ::close(fds[0]);
    ::close(fds[1]);
    const QString fifo = dir.filePath("fifo");
    // Nobody has the other end of this FIFO, so a blocking open for reading would hang before any
    // byte was asked for.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(readFileBounded(fifo, 100).result, BoundedRead::Result::failed);
    EXPECT_EQ(readFileBounded(dir.path(), 100).result, BoundedRead::Result::failed);
    EXPECT_EQ(readFileBounded(dir.filePath("missing"), 100).result, BoundedRead::Result::failed);
}

TEST(LocalLinkChannel, HeldConnectionsAreCappedAndSilentOnesClosed)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/links.sock";
    // The 300 is the idle time in milliseconds after which a silent connection is closed. It must
    // stay well below the 3000 ms that the second wait allows.
    LocalLinkChannel channel(path, nullptr, 300);
    ASSERT_EQ(channel.start({}), LocalLinkChannel::Start::primary);
    QStringList received;
    channel.onLink([&](const QString& link) { received << link; });

    std::vector<std::unique_ptr<QLocalSocket>> held;
    // Opens eight connections more than the cap. The channel lives in this same thread, so it can
    // close the surplus only once the waits below run the event loop.
    for (int i = 0; i < LocalLinkChannel::kMaxConnections + 8; ++i) {
        held.push_back(std::make_unique<QLocalSocket>());
        held.back()->connectToServer(path);
        ASSERT_TRUE(held.back()->waitForConnected(1000));
    }
    // Counts on the client side, where a socket leaves ConnectedState only after it has noticed
    // that the server closed it.
    auto connectedCount = [&] {
        int n = 0;
        for (const auto& s : held)
            n += s->state() == QLocalSocket::ConnectedState;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(connectedCount(), LocalLinkChannel::kMaxConnections, 3000);
    // Held silently past the idle time: all closed, and a new start gets through.
    QTRY_COMPARE_WITH_TIMEOUT(connectedCount(), 0, 3000);
    EXPECT_EQ(startElsewhere(path, {"vemba://after-the-flood"}).result, LocalLinkChannel::Start::handedOver);
    EXPECT_EQ(received, QStringList({"vemba://after-the-flood"}));
}

TEST(QuitSignals, TermIntAndHangUpEndTheEventLoop)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Made anew for each signal, so installing again after an earlier instance has gone is
        // covered too.
        QuitSignals quit;
        ASSERT_TRUE(quit.installed());
        int seen = 0;
        QObject::connect(&quit, &QuitSignals::quitRequested, [&](int s) {
            seen = s;
            QCoreApplication::quit();
        });
        // The zero timer fires only inside exec(), so the signal is raised while the loop is
        // running.
        QTimer::singleShot(0, [signal] { ::raise(signal); });
        // A loop that ends only through the signal; the guard keeps a failure from hanging.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        guard.start(5000);
        // quit() makes exec() return 0, whereas the guard ends it with 2 after five seconds, so a
        // signal that never arrives fails here.
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(seen, signal);
    }
}
