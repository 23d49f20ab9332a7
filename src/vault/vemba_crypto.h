#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba {

// The vault's master key, its record wrapped under the vault passphrase, and the sealing of
// items, analysis records and blobs under the master key, each bound to the uid or blob key
// it belongs to so the server can neither read a payload nor move it to another item.
//
// Opening answers nothing when the key, passphrase or bytes do not authenticate; a
// malformed input throws CryptoFormatError (openAiPayload and openBlob under 24 bytes
// answer nothing for that too). The calls are synchronous: the only slow one is the
// Argon2id derivation, which callers make only when connecting, unlocking or changing
// the passphrase.
class VembaCrypto {
  public:
    VembaCrypto() = delete;

    struct NewKey {
        Json keyParams;
        QByteArray masterKey;
    };

    static NewKey createKeyParams(const QString& passphrase);
    // A new record (fresh salt and nonce) for the same master key.
    static Json rewrapKeyParams(const QByteArray& masterKey, const QString& passphrase);
    // Derives with the fixed costs whatever the record's "argon2" block says.
    static std::optional<QByteArray> unwrapMasterKey(const Json& keyParams, const QString& passphrase);
    // Throws CryptoArgumentError for a salt under 8 bytes.
    static QByteArray deriveKek(const QString& passphrase, const QByteArray& salt);
    static QByteArray mkFingerprint(const QByteArray& masterKey);

    // {"n", "ct"} in base64.
    static Json sealVembaPayload(const QByteArray& masterKey, const QString& uid, const Json& payload);
    // Reads "uid", "n" and "ct" from the envelope itself.
    static std::optional<Json> openVembaPayload(const QByteArray& masterKey, const Json& envelope);
    static Json sealAiPayload(const QByteArray& masterKey, const QString& uid, const Json& payload);
    static std::optional<Json> openAiPayload(const QByteArray& masterKey, const QString& uid, const QString& n,
                                             const QString& ct);

    // nonce‖ct‖tag: 40 bytes longer than the plain blob.
    static QByteArray sealBlob(const QByteArray& masterKey, const QString& blobKey, const QByteArray& plain);
    static std::optional<QByteArray> openBlob(const QByteArray& masterKey, const QString& blobKey,
                                              const QByteArray& sealed);

    // The bearer token of a self-hosted server: a pure function of its passphrase (43 characters).
    static QString deriveSelfHostToken(const QString& passphrase);

    // The fixed cost block written into key and backup records for information only.
    static Json argon2Block();
};

} // namespace vemba
