#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Thin wrappers of the native crypto libraries (libsodium, libargon2, OpenSSL).
// They never throw: a wrong key or nonce length, a failed library call or a tag that
// does not verify answers nothing.
namespace vemba::crypto {

inline constexpr int kKeyBytes = 32;
inline constexpr int kXNonceBytes = 24;
inline constexpr int kGcmNonceBytes = 12;
inline constexpr int kTagBytes = 16;
inline constexpr int kX25519Bytes = 32;

// XChaCha20-Poly1305 (IETF): ciphertext followed by the 16-byte tag.
std::optional<QByteArray> xchachaSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain,
                                      const QByteArray& ad);
std::optional<QByteArray> xchachaOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& ctAndTag,
                                      const QByteArray& ad);

// AES-256-GCM with a 12-byte nonce: ciphertext followed by the 16-byte tag.
std::optional<QByteArray> aesGcmSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain,
                                     const QByteArray& ad);
std::optional<QByteArray> aesGcmOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& ctAndTag,
                                     const QByteArray& ad);

QByteArray sha256(const QByteArray& data);

// RFC 5869 extract-and-expand with HMAC-SHA256.
std::optional<QByteArray> hkdfSha256(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info, int length);

struct Argon2idCost {
    quint32 memoryKib = 0;
    quint32 passes = 0;
    quint32 lanes = 0;
};

// Argon2id version 1.3; secret and associated data are optional (the vault uses neither).
std::optional<QByteArray> argon2id(const QByteArray& password, const QByteArray& salt, Argon2idCost cost, int length,
                                   const QByteArray& secret = {}, const QByteArray& ad = {});

// X25519 (RFC 7748): the public key of a secret scalar, and the shared point. The shared
// secret answers nothing for a peer key of the wrong length or of low order (all-zero result).
std::optional<QByteArray> x25519Public(const QByteArray& secret);
std::optional<QByteArray> x25519(const QByteArray& secret, const QByteArray& peerPublic);

// Standard alphabet with "=" padding; decoding rejects any other character, missing or
// extra padding and non-zero trailing bits.
QByteArray base64(const QByteArray& bytes);
std::optional<QByteArray> base64Strict(const QString& text);
// URL-safe alphabet, "=" padding left out.
QString base64UrlNoPad(const QByteArray& bytes);

// Overwrites the bytes in place (after detaching, so a shared copy is not touched).
void wipe(QByteArray& bytes);

} // namespace vemba::crypto
