#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vemba::testing {

// A pipe in the place of a file: whoever opens it to read gets `text` and its end. A
// reader that waits for a writer is let go rather than held for ever, and what it then
// reads shows it read.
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

} // namespace vemba::testing
