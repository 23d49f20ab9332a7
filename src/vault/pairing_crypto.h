#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba {

// An ephemeral X25519 key pair; the secret half is overwritten when the pair goes away.
class X25519KeyPair {
  public:
    X25519KeyPair(QByteArray secretKey, QByteArray publicKey);
    ~X25519KeyPair();
    X25519KeyPair(const X25519KeyPair&) = default;
    X25519KeyPair& operator=(const X25519KeyPair&) = default;

    const QByteArray& secretKey() const { return m_secret; }
    const QByteArray& publicKey() const { return m_public; }

  private:
    QByteArray m_secret;
    QByteArray m_public;
};

// The primitives of device pairing: the out-of-band channel key (QR text or typed code),
// the sealed exchange of ephemeral public keys, the session key and match code both sides
// derive, and the master key sealed under the session key. Opening never throws for a
// wrong key or altered bytes: it answers nothing.
class PairingCrypto {
  public:
    PairingCrypto() = delete;

    struct CodeKeys {
        QByteArray channelKey;
        QString pairingId; // 32 lowercase hex digits
    };
    struct Channel {
        QByteArray sessionKey;
        QString sas; // 4 decimal digits
    };

    static QByteArray randomChannelKey();
    static QString buildQr(const QString& pairingId, const QByteArray& channelKey);
    static QString buildQrV2(const QString& pairingId, const QByteArray& channelKey, const QString& hint);
    // 52 Crockford symbols naming the account without revealing its id.
    static QString accountHint(const QString& userId);
    static CodeKeys deriveCode(const QString& body);
    static QString codeChecksum(const QString& body);

    static X25519KeyPair newEphemeral();
    static QByteArray publicBytes(const X25519KeyPair& pair);
    // Nothing for a peer key that is not 32 bytes or of low order.
    static std::optional<QByteArray> sharedSecret(const X25519KeyPair& own, const QByteArray& peerPublic);
    // npPub is the new device's public key, tpPub the trusted device's, on both sides.
    static Channel deriveChannel(const QByteArray& channelKey, const QByteArray& npPub, const QString& pairingId,
                                 const QByteArray& shared, const QByteArray& tpPub);

    // nonce‖ct‖tag: 72 bytes for a 32-byte public key.
    static QByteArray sealPub(const QByteArray& channelKey, const QString& pairingId, const QByteArray& publicKey);
    static std::optional<QByteArray> openPub(const QByteArray& channelKey, const QString& pairingId,
                                             const QByteArray& sealed);
    static QByteArray sealMk(const QByteArray& sessionKey, const QString& pairingId, const QByteArray& masterKey);
    // Throws CryptoFormatError when the opened message is not {"mk": base64 text}.
    static std::optional<QByteArray> openMk(const QByteArray& sessionKey, const QString& pairingId,
                                            const QByteArray& sealed);

    // RFC 5869 HKDF-SHA256.
    static QByteArray hkdf(const QByteArray& ikm, const QByteArray& salt, const QString& info, int length);
};

} // namespace vemba
