#pragma once

#include "vault/crypto_env.h"
#include "vault/primitives.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace vemba::testing {

// A repeatable byte stream: start, start+1, ... (mod 256) across all draws, so a test that
// knows the order of draws knows every key, salt and nonce.
class CountingRandom : public RandomSource {
  public:
    explicit CountingRandom(int start) : m_next(start) {}
    QByteArray bytes(int count) override
    {
        QByteArray out(count, Qt::Uninitialized);
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<char>(m_next++ & 0xff);
        return out;
    }

  private:
    int m_next;
};

// Argon2id at its smallest cost: the same construction as the vault's KEK, a thousand times cheaper.
inline std::optional<QByteArray> cheapKek(const QByteArray& password, const QByteArray& salt)
{
    return crypto::argon2id(password, salt, crypto::Argon2idCost{8, 1, 1}, 32);
}

inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

inline QByteArray byteRange(int from, int count)
{
    QByteArray out(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char>((from + i) & 0xff);
    return out;
}

// The error code of the typed exception fn throws, or nothing when it returns.
template <typename Exception, typename Fn>
auto caughtError(Fn&& fn) -> std::optional<decltype(std::declval<const Exception&>().error())>
{
    try {
        fn();
    }
    catch (const Exception& e) {
        return e.error();
    }
    return std::nullopt;
}

// Every case runs with the cheap derivation; a case that needs fixed bytes adds a
// ScopedCryptoEnv with a CountingRandom on top.
class CheapKdfTest : public ::testing::Test {
  protected:
    ScopedCryptoEnv m_env{nullptr, cheapKek};
};

} // namespace vemba::testing
