#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

namespace vemba {

// Where every random key, salt and nonce comes from.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual QByteArray bytes(int count) = 0;
};

// The operating system's cryptographically secure generator (libsodium's randombytes).
class SystemRandomSource : public RandomSource {
  public:
    QByteArray bytes(int count) override;
};

// Turns a passphrase and a salt into a 32-byte key-encryption key; nothing on failure.
using KekDerivation = std::function<std::optional<QByteArray>(const QByteArray& password, const QByteArray& salt)>;

// Argon2id 1.3 at the vault's fixed cost: 64 MiB, 3 passes, 4 lanes, 32 bytes.
std::optional<QByteArray> argon2idVaultKek(const QByteArray& password, const QByteArray& salt);

// The random source and key derivation every sealing operation uses. Tests swap them for a
// repeatable byte stream (golden vectors) and a cheap derivation (speed) for the lifetime
// of one ScopedCryptoEnv; the app never does.
RandomSource& cryptoRandom();
QByteArray randomBytes(int count);
const KekDerivation& cryptoKek();

class ScopedCryptoEnv {
  public:
    // A null random source or an empty derivation keeps the one in force.
    ScopedCryptoEnv(RandomSource* random, KekDerivation kek);
    ~ScopedCryptoEnv();
    ScopedCryptoEnv(const ScopedCryptoEnv&) = delete;
    ScopedCryptoEnv& operator=(const ScopedCryptoEnv&) = delete;

  private:
    RandomSource* m_previousRandom;
    KekDerivation m_previousKek;
};

} // namespace vemba
