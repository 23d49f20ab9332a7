// The sync files of the data folder as something other than a plain file: a pipe in the
// place of the cursors, the connection or the list of uploaded blobs is not waited on,
// and nothing written into it is taken.
#include "desk/sync_config.h"
#include "desk_test_support.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// Whoever opens the pipe to read gets `text` and its end: a reader that waits for a
// writer is let go rather than held for ever, and what it then reads shows it read.
class PipeFeeder {
  public:
    PipeFeeder(const QString& path, QByteArray text) : m_path(QFile::encodeName(path)), m_text(std::move(text))
    {
        ::mkfifo(m_path.constData(), 0600);
        std::signal(SIGPIPE, SIG_IGN);
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    [[maybe_unused]] const ssize_t n = ::write(fd, m_text.constData(), size_t(m_text.size()));
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PipeFeeder()
    {
        m_stop = true;
        m_thread.join();
    }
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

  private:
    QByteArray m_path;
    QByteArray m_text;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

TEST_F(DeskTest, SyncFilesThatAreNotPlainFilesAreNotReadOrWaitedOn)
{
    LocalDeskRepo& d = loadDesk();
    {
        const PipeFeeder feeder(path("cursor.txt"), "99,98,97,96");
        d.syncPart().loadCursors();
        EXPECT_EQ(d.syncPart().cursors().items, 0);
        EXPECT_EQ(d.syncPart().cursors().tombstones, 0);
    }
    {
        const QString key = QStringLiteral("5a1e4f0e-1111-4222-8333-944455556666");
        const PipeFeeder feeder(path("uploaded.json"), "[\"" + key.toUtf8() + "\"]");
        d.syncPart().loadUploaded();
        EXPECT_FALSE(d.syncPart().uploadedBlobKeys().contains(key));
    }
    {
        const PipeFeeder feeder(path("config.json"), R"({"url":"http://127.0.0.1:9","mode":"selfhost"})");
        EXPECT_FALSE(SyncConfig::read(path("config.json")));
    }

    // The same files as plain files are read.
    QFile::remove(path("cursor.txt"));
    writeFile("cursor.txt", "99,98,97,96");
    d.syncPart().loadCursors();
    EXPECT_EQ(d.syncPart().cursors().items, 99);
    QFile::remove(path("config.json"));
    writeFile("config.json", R"({"url":"http://127.0.0.1:9","mode":"selfhost"})");
    const std::optional<SyncConfig> config = SyncConfig::read(path("config.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->url, QStringLiteral("http://127.0.0.1:9"));
}
