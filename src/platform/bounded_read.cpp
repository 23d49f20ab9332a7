/*
 * Takes in a whole regular file under a byte limit, with a JSON reader on top that accepts only an
 * object. The size from fstat gives an early refusal and a buffer reservation, while the read loop
 * holds the limit against what actually arrives. Bytes are handed over only at end of file, so a
 * failure never yields part of a text.
 */
#include "platform/bounded_read.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemba {

BoundedRead readFileBounded(const QString& path, qint64 maxBytes)
{
    BoundedRead out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return out;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return out;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        out.result = BoundedRead::Result::tooLarge;
        return out;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    constexpr qsizetype kPiece = 1 << 20;
    for (;;) {
        const qsizetype at = bytes.size();
        // Up to one byte beyond the limit is asked for, to tell a full file from an oversized one:
        // with maxBytes 10, a file of 10 leaves room for one more read, which returns 0, while 11
        // bytes make want 0.
        const qsizetype want = qMin<qint64>(kPiece, maxBytes + 1 - at);
        if (want <= 0) {
            out.result = BoundedRead::Result::tooLarge;
            break;
        }
        bytes.resize(at + want);
        const ssize_t n = ::read(fd, bytes.data() + at, size_t(want));
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (n < 0) {
            // EAGAIN included: the file would have kept the caller waiting.
            break;
        }
        bytes.resize(at + n);
        if (n == 0) {
            out.result = BoundedRead::Result::ok;
            out.bytes = std::move(bytes);
            break;
        }
    }
    ::close(fd);
    return out;
}

std::optional<Json> readJsonObjectBounded(const QString& path, qint64 maxBytes)
{
    const BoundedRead read = readFileBounded(path, maxBytes);
    if (read.result != BoundedRead::Result::ok)
        return std::nullopt;
    std::optional<Json> parsed = parseJson(read.bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

} // namespace vemba
