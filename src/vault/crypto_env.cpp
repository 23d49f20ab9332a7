/*
 * Holds the process-wide random source and key derivation in function-local statics and lets a
 * ScopedCryptoEnv replace them while it lives. randomBytes, cryptoRandom and cryptoKek look up the
 * current one at each call. Nested scopes must end in reverse order, since each puts back what it
 * found.
 */
#include "vault/crypto_env.h"

#include "vault/primitives.h"

#include <sodium.h>

namespace vemba {

namespace {

SystemRandomSource& systemRandom()
{
    static SystemRandomSource source;
    return source;
}

RandomSource*& currentRandom()
{
    static RandomSource* current = &systemRandom();
    return current;
}

KekDerivation& currentKek()
{
    static KekDerivation current = argon2idVaultKek;
    return current;
}

} // namespace

QByteArray SystemRandomSource::bytes(int count)
{
    // sodium_init answers 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (count <= 0 || sodium_init() < 0)
        return {};
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), static_cast<size_t>(count));
    return out;
}

std::optional<QByteArray> argon2idVaultKek(const QByteArray& password, const QByteArray& salt)
{
    return crypto::argon2id(password, salt, crypto::Argon2idCost{65536, 3, 4}, crypto::kKeyBytes);
}

RandomSource& cryptoRandom()
{
    return *currentRandom();
}

QByteArray randomBytes(int count)
{
    return cryptoRandom().bytes(count);
}

const KekDerivation& cryptoKek()
{
    return currentKek();
}

// The pointer is stored without taking ownership, so the random source must outlive the scope.
ScopedCryptoEnv::ScopedCryptoEnv(RandomSource* random, KekDerivation kek)
    : m_previousRandom(currentRandom()), m_previousKek(currentKek())
{
    if (random)
        currentRandom() = random;
    if (kek)
        currentKek() = std::move(kek);
}

ScopedCryptoEnv::~ScopedCryptoEnv()
{
    currentRandom() = m_previousRandom;
    currentKek() = std::move(m_previousKek);
}

} // namespace vemba
