#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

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

namespace write_whole_detail {

// Throws the save file's bytes away, so the old file stays; the cause goes to `why`.
inline bool cancel(QSaveFile& file, QString* why)
{
    if (why)
        *why = file.errorString();
    file.cancelWriting();
    return false;
}

} // namespace write_whole_detail

// Puts a save file in place of the old one only once every byte written to it is on the
// disk; otherwise cancels it, so the old file stays as it was, and answers false with the
// cause in `why`. A save file's own commit answers true when the flush of its buffer
// failed, and leaves the file cut short, empty for a small one.
inline bool commitWhole(QSaveFile& file, QString* why = nullptr)
{
    if (file.isOpen() && flushWhole(file) && file.commit())
        return true;
    return write_whole_detail::cancel(file, why);
}

// Replaces the file at `path` with `bytes` whole, or leaves it as it was and answers false
// with the cause in `why`.
inline bool saveWhole(const QString& path, const QByteArray& bytes, QString* why = nullptr)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && writeWhole(file, bytes))
        return commitWhole(file, why);
    return write_whole_detail::cancel(file, why);
}

} // namespace vemba
