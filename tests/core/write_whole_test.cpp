// A file saved whole or not at all on a disk that fills up: the save answers false with the
// cause, the file keeps what it held, and nothing half-written is left beside it.
#include "core/write_whole.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

struct Saved {
    bool ok = false;
    QString why;
};

// Runs `save` in a child process whose files cannot grow past `limit` bytes, so that the
// limit reaches nothing else of the test run.
Saved saveInChild(rlim_t limit, const std::function<bool(QString*)>& save)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {false, QStringLiteral("(no pipe)")};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        QString why;
        bool ok = false;
        {
            const FileSizeLimit room(limit);
            ok = save(&why);
        }
        const QByteArray answer = QByteArray(ok ? "1" : "0") + why.toUtf8();
        qsizetype done = 0;
        while (done < answer.size()) {
            const ssize_t n = ::write(fds[1], answer.constData() + done, size_t(answer.size() - done));
            if (n <= 0)
                ::_exit(1);
            done += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        answer.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.isEmpty())
        return {false, QStringLiteral("(the child did not answer)")};
    return {answer.startsWith('1'), QString::fromUtf8(answer.mid(1))};
}

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

TEST(SaveWhole, AFullDiskLeavesTheOldFileWholeAndSaysWhy)
{
    const struct {
        const char* what;
        std::optional<QByteArray> before;
        qsizetype size;
        rlim_t room;
    } cases[] = {
        // Small enough to wait in the file's buffer: the disk fills when the buffer goes out.
        {"a small file", QByteArray(1'600, 'o'), 1'700, 512},
        {"no room at all", QByteArray(100, 'o'), 1'700, 0},
        // Written past the buffer: the write itself comes back short.
        {"a large file", QByteArray(40'000, 'o'), 300'000, 100'000},
        {"a first file", std::nullopt, 1'000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("kept.json"));
        if (c.before) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(*c.before), c.before->size());
        }
        const QByteArray next(c.size, 'n');

        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(streamed ? "written in pieces" : "written at once");
            const Saved saved = saveInChild(c.room, [&](QString* why) {
                if (!streamed)
                    return saveWhole(path, next, why);
                QSaveFile file(path);
                if (!file.open(QIODevice::WriteOnly))
                    return false;
                for (qsizetype at = 0; at < next.size(); at += 1'000)
                    if (!writeWhole(file, next.mid(at, 1'000)))
                        break;
                return commitWhole(file, why);
            });
            EXPECT_FALSE(saved.ok);
            EXPECT_EQ(saved.why.toStdString(), noRoomText().toStdString());
            if (c.before)
                EXPECT_EQ(contentOf(path), *c.before) << "the file keeps what it held";
            else
                EXPECT_FALSE(QFile::exists(path)) << "no empty file is left";
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                      c.before ? QStringList{QStringLiteral("kept.json")} : QStringList{})
                << "nothing half-written is left beside it";
        }

        // With room again, the same save goes through.
        const Saved saved = saveInChild(RLIM_INFINITY, [&](QString* why) { return saveWhole(path, next, why); });
        EXPECT_TRUE(saved.ok) << saved.why.toStdString();
        EXPECT_EQ(contentOf(path), next);
    }
}
