#pragma once

#include <QString>

namespace vemba {

// An exclusive lock on a file inside the data folder, held for the life of the object.
// Only one process at a time can hold it, whatever the socket or the temporary folder
// look like, so two instances never open one store. The kernel drops the lock when the
// process ends, however it ends.
class InstanceLock {
  public:
    explicit InstanceLock(const QString& dataDir);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries for up to `waitMs` (an instance on its way out may still hold it).
    bool acquire(int waitMs = 0);
    bool held() const { return m_fd >= 0 && m_held; }

    static QString fileName() { return QStringLiteral("vemba.lock"); }

  private:
    QString m_path;
    int m_fd = -1;
    bool m_held = false;
};

} // namespace vemba
