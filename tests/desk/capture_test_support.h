#pragma once

#include "core/uuid.h"
#include "desk/blob_folder.h"
#include "desk_test_support.h"

#include <QDir>
#include <functional>

namespace vemba::testing {

inline void appendBigEndian32(QByteArray& b, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(char((v >> shift) & 0xff));
}

// A PNG signature and a header chunk of the given size with its checksum.
inline QByteArray pngHeader(quint32 width, quint32 height)
{
    QByteArray chunk = "IHDR";
    appendBigEndian32(chunk, width);
    appendBigEndian32(chunk, height);
    chunk += QByteArray::fromHex("0806000000"); // 8-bit RGBA
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : chunk) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    QByteArray b = QByteArray::fromHex("89504e470d0a1a0a0000000d") + chunk;
    appendBigEndian32(b, crc ^ 0xFFFFFFFFu);
    return b;
}

// That header, then some picture bytes.
inline QByteArray pngBytes(quint32 width, quint32 height, const QByteArray& body = "pixels")
{
    return pngHeader(width, height) + body;
}

inline QByteArray jpegBytes(const QByteArray& body = "jpeg body")
{
    return QByteArray::fromHex("ffd8ffe000104a464946") + body;
}

// The controller on written settings, with clipboard copies kept in the test's folder
// and a second connection to its store for looking at what it wrote.
class CaptureTest : public DeskTest {
  protected:
    LocalDeskRepo& start(const std::function<void(DeskPreferences&)>& tweak = {})
    {
        DeskPreferences prefs;
        if (tweak)
            tweak(prefs);
        EXPECT_TRUE(prefs.writeFile(path("prefs.json")));
        LocalDeskRepo& d = loadDesk();
        d.setClipboardCopyFolder(path("copies"));
        d.onTooLarge = [this](int mb) { tooLarge << mb; };
        peek = store();
        // Let the one-off work that loading schedules run, so that what is left pending
        // is the periodic work plus whatever the test arms.
        scheduler.advance(kSettleMs);
        baselineTimers = scheduler.pendingCount();
        return d;
    }

    // Timers armed since start(), such as a pending clipboard scrub.
    int armedTimers() const { return scheduler.pendingCount() - baselineTimers; }

    void turnSyncOn() { desk->syncPart().holdMasterKey(QByteArray(32, 'k')); }

    QList<Vemba> rows() { return peek->allRows(); }
    Vemba only()
    {
        const QList<Vemba> all = rows();
        EXPECT_EQ(all.size(), 1);
        return all.value(0);
    }
    Vemba row(const QString& uid) { return peek->getByUid(uid).value_or(Vemba()); }

    QString blobPath(const QString& name) const { return path("blobs/" + name); }
    QStringList blobFiles() const
    {
        QStringList names = QDir(path("blobs")).entryList(QDir::Files);
        names.sort();
        return names;
    }
    void putBlob(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(path("blobs"));
        ASSERT_TRUE(blob_folder::writeFile(blobPath(name), bytes));
    }

    QByteArray clipboardText() const { return platform.clipboard.value("text/plain"); }

    qint64 nowSecs() const { return clock.nowSecs(); }
    void advanceSecs(qint64 s) { clock.advanceMs(s * 1000); }

    static constexpr qint64 kSettleMs = 21'000;
    std::unique_ptr<VembaDb> peek;
    QList<int> tooLarge;
    int baselineTimers = 0;
};

} // namespace vemba::testing
