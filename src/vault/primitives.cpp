/*
 * Wraps libsodium, OpenSSL and the Argon2 library behind functions on QByteArray. Each checks the
 * sizes the C calls take on faith, allocates the output and trims it to the length actually
 * written where that can differ. Failure is reported as an empty optional, or as an empty array
 * from sha256, without saying which step failed. The sealing functions put the tag after the
 * ciphertext, and the opening ones expect it there.
 */
#include "vault/primitives.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <memory>

namespace vemba::crypto {

namespace {

// The static runs sodium_init once, on first use, and remembers the outcome; a failed start is not
// retried.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const unsigned char* bytesOf(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}
// The non-const overload goes through data(), which detaches a shared array first, so writing
// through the pointer cannot alter another QByteArray that shared the buffer.
unsigned char* bytesOf(QByteArray& b)
{
    return reinterpret_cast<unsigned char*>(b.data());
}

// Freeing the context also clears the key material in it, on every return path of gcmPass.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

} // namespace

std::optional<QByteArray> xchachaSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain,
                                      const QByteArray& ad)
{
    // The C call receives key and nonce as bare pointers without lengths; a shorter array would be
    // read past its end.
    if (!sodiumReady() || key.size() != kKeyBytes || nonce.size() != kXNonceBytes)
        return std::nullopt;
    QByteArray out(plain.size() + kTagBytes, Qt::Uninitialized);
    unsigned long long outLen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytesOf(out), &outLen, bytesOf(plain), plain.size(), bytesOf(ad),
                                                   ad.size(), nullptr, bytesOf(nonce), bytesOf(key)) != 0)
        return std::nullopt;
    out.resize(static_cast<qsizetype>(outLen));
    return out;
}

std::optional<QByteArray> xchachaOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& ctAndTag,
                                      const QByteArray& ad)
{
    // Input shorter than a tag would make the output size below negative. Input of exactly one tag
    // is valid and opens to an empty plaintext.
    if (!sodiumReady() || key.size() != kKeyBytes || nonce.size() != kXNonceBytes || ctAndTag.size() < kTagBytes)
        return std::nullopt;
    QByteArray out(ctAndTag.size() - kTagBytes, Qt::Uninitialized);
    unsigned long long outLen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytesOf(out), &outLen, nullptr, bytesOf(ctAndTag), ctAndTag.size(),
                                                   bytesOf(ad), ad.size(), bytesOf(nonce), bytesOf(key)) != 0)
        return std::nullopt;
    out.resize(static_cast<qsizetype>(outLen));
    return out;
}

namespace {

// One AES-256-GCM pass: encrypts and appends the tag, or decrypts and checks the given tag.
std::optional<QByteArray> gcmPass(bool encrypt, const QByteArray& key, const QByteArray& nonce, const QByteArray& in,
                                  const QByteArray& ad, QByteArray tag)
{
    // The tag parameter matters only when decrypting; it is taken by value because the OpenSSL
    // control call wants a writable pointer.
    if (key.size() != kKeyBytes || nonce.size() != kGcmNonceBytes)
        return std::nullopt;
    const int enc = encrypt ? 1 : 0;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The order is fixed: choose the cipher, set the nonce length, and only then hand over key and
    // nonce, which are read according to that length.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceBytes, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), enc) != 1)
        return std::nullopt;
    int len = 0;
    // A null output pointer marks the bytes as associated data: authenticated, not encrypted. They
    // must go in before the message.
    if (!ad.isEmpty() && EVP_CipherUpdate(ctx.get(), nullptr, &len, bytesOf(ad), static_cast<int>(ad.size())) != 1)
        return std::nullopt;
    // Room for the tag is reserved in both directions; when decrypting it stays unused and the
    // final resize cuts it off.
    QByteArray out(in.size() + kTagBytes, Qt::Uninitialized);
    int written = 0;
    if (!in.isEmpty()) {
        if (EVP_CipherUpdate(ctx.get(), bytesOf(out), &len, bytesOf(in), static_cast<int>(in.size())) != 1)
            return std::nullopt;
        written = len;
    }
    // The expected tag has to be in place before the final call, which does the comparison.
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytesOf(tag)) != 1)
        return std::nullopt;
    // For GCM this step adds no output; when decrypting it answers whether the tag matched. The
    // update above has already written plaintext by then, so nothing may be returned before this
    // check.
    if (EVP_CipherFinal_ex(ctx.get(), bytesOf(out) + written, &len) != 1) {
        wipe(out); // plaintext that failed its tag must not linger
        return std::nullopt;
    }
    written += len;
    if (encrypt) {
        // The tag exists only after the final call. Sealing 32 bytes gives written = 32, and the
        // tag raises it to 48.
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytesOf(out) + written) != 1)
            return std::nullopt;
        written += kTagBytes;
    }
    out.resize(written);
    return out;
}

} // namespace

std::optional<QByteArray> aesGcmSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plain,
                                     const QByteArray& ad)
{
    return gcmPass(true, key, nonce, plain, ad, QByteArray());
}

std::optional<QByteArray> aesGcmOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& ctAndTag,
                                     const QByteArray& ad)
{
    if (ctAndTag.size() < kTagBytes)
        return std::nullopt;
    // Splits at the tag: 48 bytes become 32 of ciphertext and 16 of tag.
    const qsizetype ctLen = ctAndTag.size() - kTagBytes;
    return gcmPass(false, key, nonce, ctAndTag.left(ctLen), ad, ctAndTag.mid(ctLen));
}

QByteArray sha256(const QByteArray& data)
{
    QByteArray out(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    if (!sodiumReady() || crypto_hash_sha256(bytesOf(out), bytesOf(data), data.size()) != 0)
        return {};
    return out;
}

std::optional<QByteArray> hkdfSha256(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info, int length)
{
    // HKDF-SHA256 can yield at most 255 blocks of 32 bytes, 8160 in all.
    if (length <= 0 || length > 255 * 32)
        return std::nullopt;
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        return std::nullopt;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so this one can be released before the
    // context is used.
    EVP_KDF_free(kdf);
    if (!ctx)
        return std::nullopt;
    char digest[] = "SHA256";
    // OpenSSL takes non-const pointers but does not write through them.
    auto octets = [](const char* name, const QByteArray& b) {
        return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(b.constData()), b.size());
    };
    // Five slots are the maximum: digest, key, salt, info and the end marker. Adding a parameter
    // means enlarging the array.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = octets(OSSL_KDF_PARAM_KEY, ikm);
    // Without a salt HKDF falls back to a block of zeros, so leaving out an empty one does not
    // change the result.
    if (!salt.isEmpty())
        params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
    if (!info.isEmpty())
        params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(length, Qt::Uninitialized);
    // The parameters only point into ikm, salt, info and digest, all of which must stay alive
    // until this call returns.
    const bool ok = EVP_KDF_derive(ctx, bytesOf(out), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> argon2id(const QByteArray& password, const QByteArray& salt, Argon2idCost cost, int length,
                                   const QByteArray& secret, const QByteArray& ad)
{
    if (length <= 0)
        return std::nullopt;
    QByteArray out(length, Qt::Uninitialized);
    // argon2_ctx wants writable buffers; copies keep the callers' data untouched.
    QByteArray pwd = password;
    QByteArray saltCopy = salt;
    QByteArray secretCopy = secret;
    QByteArray adCopy = ad;
    // Zeroing leaves the allocation callbacks null, which makes the library use its own allocator.
    argon2_context ctx{};
    ctx.out = bytesOf(out);
    ctx.outlen = static_cast<uint32_t>(length);
    // Empty inputs are passed as null with length 0. The library accepts that for password, secret
    // and associated data, but refuses a salt under 8 bytes.
    ctx.pwd = pwd.isEmpty() ? nullptr : bytesOf(pwd);
    ctx.pwdlen = static_cast<uint32_t>(pwd.size());
    ctx.salt = saltCopy.isEmpty() ? nullptr : bytesOf(saltCopy);
    ctx.saltlen = static_cast<uint32_t>(saltCopy.size());
    ctx.secret = secretCopy.isEmpty() ? nullptr : bytesOf(secretCopy);
    ctx.secretlen = static_cast<uint32_t>(secretCopy.size());
    ctx.ad = adCopy.isEmpty() ? nullptr : bytesOf(adCopy);
    ctx.adlen = static_cast<uint32_t>(adCopy.size());
    ctx.t_cost = cost.passes;
    ctx.m_cost = cost.memoryKib;
    // Lanes are part of the result, threads only affect speed; a different lane count gives a
    // different key for the same password.
    ctx.lanes = cost.lanes;
    ctx.threads = cost.lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    // bytesOf detached these copies from the callers' arrays, so clearing them leaves the
    // originals intact. This happens before rc is tested, so a failed run clears them as well.
    wipe(pwd);
    wipe(secretCopy);
    if (rc != ARGON2_OK)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> x25519Public(const QByteArray& secret)
{
    if (!sodiumReady() || secret.size() != kX25519Bytes)
        return std::nullopt;
    QByteArray out(kX25519Bytes, Qt::Uninitialized);
    // libsodium clamps the scalar internally, so any 32 random bytes serve as a secret.
    if (crypto_scalarmult_base(bytesOf(out), bytesOf(secret)) != 0)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> x25519(const QByteArray& secret, const QByteArray& peerPublic)
{
    if (!sodiumReady() || secret.size() != kX25519Bytes || peerPublic.size() != kX25519Bytes)
        return std::nullopt;
    QByteArray out(kX25519Bytes, Qt::Uninitialized);
    // libsodium refuses a result of all zeros (a low-order peer key): no shared secret then.
    if (crypto_scalarmult(bytesOf(out), bytesOf(secret), bytesOf(peerPublic)) != 0)
        return std::nullopt;
    return out;
}

QByteArray base64(const QByteArray& bytes)
{
    return bytes.toBase64();
}

std::optional<QByteArray> base64Strict(const QString& text)
{
    if (!sodiumReady())
        return std::nullopt;
    const QByteArray in = text.toUtf8();
    // Four characters decode to three bytes, and the extra 3 cover a remainder. A 32-byte key is
    // 44 characters, so 36 bytes are reserved and then cut to 32.
    QByteArray out(in.size() / 4 * 3 + 3, Qt::Uninitialized);
    size_t outLen = 0;
    // No characters to ignore and no end pointer: the whole text must be one padded base64 value.
    if (sodium_base642bin(bytesOf(out), out.size(), in.constData(), in.size(), nullptr, &outLen, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(static_cast<qsizetype>(outLen));
    return out;
}

QString base64UrlNoPad(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void wipe(QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // sodium_memzero is not optimised away as a plain memset before a release may be. data()
    // detaches first, so only this array's bytes turn to zero; its length stays the same.
    sodium_memzero(bytes.data(), bytes.size());
}

} // namespace vemba::crypto
