#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

namespace vemba {

// Seals one item's content for a share link under a fresh AES-256-GCM key that exists only
// in the link's fragment: the server stores bytes it can never read.
class ShareCrypto {
  public:
    ShareCrypto() = delete;

    struct Sealed {
        QString keyFragment; // base64url of the key, no "=" (43 characters)
        QByteArray wire;     // nonce(12)‖ct‖tag(16)
    };

    // The share id is bound into the associated data. Draws the key, then the nonce.
    static Sealed seal(const QString& shareId, const Json& payload);
    static QString b64url(const QByteArray& bytes);
};

} // namespace vemba
