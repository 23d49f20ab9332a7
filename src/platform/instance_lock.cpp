/*
 * Takes an exclusive flock on a file in the data folder, polling until it succeeds or the wait
 * runs out; the descriptor stays open after a failed try, and closing it in the destructor gives
 * the lock up.
 */
#include "platform/instance_lock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vemba {

InstanceLock::InstanceLock(const QString& dataDir) : m_path(dataDir + QLatin1Char('/') + fileName()) {}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceLock::acquire(int waitMs)
{
    if (held())
        return true;
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (m_fd < 0)
            return false;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // Checked after a try, so a wait of 0 still makes one.
        if (waited.elapsed() >= waitMs)
            return false;
        QThread::msleep(50);
    }
}

} // namespace vemba
