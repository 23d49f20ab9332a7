#pragma once

#include <QByteArray>
#include <QFileDevice>

namespace vemba {

// Writes all of `bytes`, or answers false with the file's error set. A write to a regular
// file can come back short without any error when the disk fills part-way; only the write
// of the rest fails, and names the cause ("No space left on device") that a caller shows.
inline bool writeWhole(QFileDevice& file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Flushes what waits in the file's buffer, or answers false with the file's error set. A
// flush cut short keeps the rest in the buffer with no error named; the second try of the
// rest names it.
inline bool flushWhole(QFileDevice& file)
{
    if (file.flush())
        return true;
    file.unsetError();
    return file.flush();
}

} // namespace vemba
