#pragma once

// A full disk without root: files of this process can grow to a given size and no further.
// The write that crosses the limit comes back short, as on a disk that fills up, and the
// next one fails with EFBIG ("File too large").
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace vemba::testing {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = SIG_DFL;
};

// What a write past the limit fails with.
inline QString noRoomText()
{
    return QString::fromLocal8Bit(std::strerror(EFBIG));
}

} // namespace vemba::testing
