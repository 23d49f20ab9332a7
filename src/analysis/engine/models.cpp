/*
 * Works out where the word vectors live, copies the shipped file into the user's models folder and
 * clears superseded files from it. Source, destination and the prune list share one file name, so
 * installing and pruning agree on which file is current. Installing checks the source before it
 * creates the folder, and checks the installed copy once more after the commit.
 */
#include "models.h"

#include "word_vectors.h"

#include "core/write_whole.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace mull {

namespace {

const char kWordsFile[] = "words.mwv";

QString exeDir()
{
    // /proc/self/exe links to the running binary, so resolving it and dropping the last section
    // gives the binary's folder: "/opt/mull/bin/engine" becomes "/opt/mull/bin".
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

} // namespace

QString modelsDir()
{
    const QByteArray home = qgetenv("VEMBA_MULL_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(QFile::decodeName(home) + QStringLiteral("/models"));
    QString data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    // The XDG base directory rules have a relative path ignored, so it falls back just as an unset
    // one does.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(data + QStringLiteral("/vemba-mull/models"));
}

QString wordsModelPath()
{
    return modelsDir() + QLatin1Char('/') + QLatin1String(kWordsFile);
}

QString shippedWordsModel()
{
    return exeDir() + QStringLiteral("/mull-models/") + QLatin1String(kWordsFile);
}

bool installModels()
{
    const QString source = shippedWordsModel();
    if (!WordVectors::looksValid(source) || !QDir().mkpath(modelsDir()))
        return false;
    QFile in(source);
    QSaveFile out(wordsModelPath());
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        // Copies in blocks of 1 MiB. An empty block before the end means the read failed;
        // cancelling drops the temporary file, so a model installed earlier stays in place.
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty() || !vemba::writeWhole(out, block)) {
            out.cancelWriting();
            return false;
        }
    }
    return vemba::commitWhole(out) && WordVectors::looksValid(wordsModelPath());
}

qint64 pruneModels()
{
    // Earlier generations kept their vectors under other names, and an interrupted
    // install leaves a partial file; this generation uses only its own file and the
    // user's rule files.
    static const QStringList kept{QString::fromLatin1(kWordsFile), QStringLiteral("user-rules.json"),
                                  QStringLiteral("taxonomy.json")};
    qint64 freed = 0;
    const QDir dir(modelsDir());
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink() || kept.contains(entry.fileName()))
            continue;
        const bool retired = entry.suffix() == QLatin1String("mwv") || entry.suffix() == QLatin1String("partial");
        if (!retired)
            continue;
        // Read before the removal, and counted only if the removal succeeds.
        const qint64 size = entry.size();
        if (QFile::remove(entry.filePath()))
            freed += size;
    }
    return freed;
}

} // namespace mull
