#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The XChaCha20-Poly1305 steps that every sealed form of the vault, the backups and the
// pairing channel share. The label text (with any owner id already appended) is the
// associated data, as UTF-8.
namespace vemba::detail {

// ct‖tag. Throws CryptoArgumentError for a key that is not 32 bytes or a nonce that is not 24.
QByteArray seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain, const QString& label);

// The plaintext, or nothing when the tag does not verify (wrong key, altered bytes or label).
// Throws CryptoFormatError "ciphertext too short" under 16 bytes and for a nonce that is not 24.
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& nonce, const QByteArray& ctAndTag,
                               const QString& label);

// nonce‖ct‖tag with a fresh random nonce.
QByteArray sealWithNonce(const QByteArray& key, const QByteArray& plain, const QString& label);

// Opens nonce‖ct‖tag; anything under 40 bytes, or failing to verify, answers nothing.
std::optional<QByteArray> openWithNonce(const QByteArray& key, const QByteArray& sealed, const QString& label);

} // namespace vemba::detail
