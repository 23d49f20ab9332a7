#pragma once

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

namespace vemba::testing {

// How far this process's resident memory rose over a span, from the kernel's high-water
// mark: made, it sets the mark back to what the process holds now; grownBytes() is how far
// the mark has risen since. Unavailable where the kernel does not let the mark be reset.
class PeakMemory {
  public:
    PeakMemory()
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        m_ok = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        reset.close();
        m_start = field("VmHWM:");
        m_ok = m_ok && m_start > 0;
    }
    bool available() const { return m_ok; }
    qint64 grownBytes() const { return field("VmHWM:") - m_start; }

  private:
    // A "kB" line of /proc/self/status, in bytes; 0 when absent.
    static qint64 field(const char* name)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(name))
                return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong() * 1024;
        return 0;
    }

    qint64 m_start = 0;
    bool m_ok = false;
};

} // namespace vemba::testing
