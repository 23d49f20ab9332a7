#pragma once

#include "capture_test_support.h"
#include "vault/memory_key_store.h"
#include "vault_test_support.h"

#include <QFileInfo>

namespace vemba::testing {

// The controller with an in-memory keychain, the cheap passphrase derivation, and
// helpers to seed items with and without blob files.
class BackupTest : public CaptureTest {
  protected:
    LocalDeskRepo& startBacked(const std::function<void(DeskPreferences&)>& tweak = {})
    {
        LocalDeskRepo& d = start(tweak);
        d.setKeyStore(&keys);
        return d;
    }

    QString folder(const QString& name = QStringLiteral("backups")) const { return path(name); }

    QStringList filesIn(const QString& dir, QDir::Filters filters = QDir::Files | QDir::Hidden) const
    {
        return QDir(dir).entryList(filters | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A text, an image whose blob file exists and an image whose file is gone.
    struct Seeded {
        Vemba text, photo, gone;
        QString photoKey;
        QByteArray photoBytes;
    };
    Seeded seedThree(qint64 base = 1'699'000'000)
    {
        Seeded s;
        s.photoKey = uuidV4();
        s.photoBytes = pngBytes(4, 3, QByteArray(2000, 'p'));
        s.text = textItem(uuidV4(), base, QStringLiteral("plain words"));
        s.photo = blobItem(uuidV4(), base + 10, Kind::photo, s.photoKey);
        s.photo.mime = QStringLiteral("image/png");
        s.gone = blobItem(uuidV4(), base + 20, Kind::photo, uuidV4());
        auto db = store();
        db->upsert(s.text);
        db->upsert(s.photo, true);
        db->upsert(s.gone, false);
        putBlob(s.photoKey, s.photoBytes);
        return s;
    }

    static QByteArray fileBytes(const QString& p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ScopedCryptoEnv cheap{nullptr, cheapKek};
    MemoryKeyStore keys;
    const QString pass = QStringLiteral("backup passphrase");
};

} // namespace vemba::testing
