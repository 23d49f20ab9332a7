/*
 * Seals or opens one blob incrementally while keeping a running Poly1305 state. feed collects
 * input in m_pending, calls begin once the nonce is known, and passes whole keystream blocks to
 * run; finish handles the remainder, then produces or checks the tag. The block counter,
 * ciphertext count and MAC state carry over between calls, so pieces must arrive in order and one
 * object serves one blob. After finish, feed returns empty and a second finish returns nothing.
 */
#include "vault/blob_stream.h"

#include "vault/crypto_errors.h"
#include "vault/crypto_labels.h"
#include "vault/primitives.h"

#include <sodium.h>

#include <cstring>

// XChaCha20-Poly1305 as libsodium's one-call construction computes it, in steps: a subkey
// from HChaCha20 over the first 16 nonce bytes, ChaCha20 (IETF) under it with the last 8,
// keystream block 0 keying Poly1305 over the associated data, the ciphertext and both
// lengths, each padded to 16 bytes. The tests hold it to the one-call form byte for byte.
namespace vemba {

namespace {

constexpr qsizetype kBlock = 64;
constexpr qsizetype kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr qsizetype kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
const unsigned char kZeros[16] = {};

// The header reserves 256 raw bytes for this state, which lets it do without sodium.h; a larger
// state would overrun them.
static_assert(sizeof(crypto_onetimeauth_poly1305_state) <= 256);

const unsigned char* u8(const char* p)
{
    return reinterpret_cast<const unsigned char*>(p);
}

} // namespace

BlobStream::BlobStream(Mode mode, const QByteArray& masterKey, const QString& blobKey)
    : m_mode(mode), m_masterKey(masterKey), m_ad((QLatin1String(labels::kBlob) + blobKey).toUtf8())
{
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0 || masterKey.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES)
        throw CryptoArgumentError(QStringLiteral("the master key must be 32 bytes"));
}

BlobStream::~BlobStream()
{
    crypto::wipe(m_masterKey);
    sodium_memzero(m_subkey.data(), m_subkey.size());
    sodium_memzero(m_mac.data(), m_mac.size());
}

void BlobStream::begin(QByteArrayView nonce)
{
    auto* mac = reinterpret_cast<crypto_onetimeauth_poly1305_state*>(m_mac.data());
    crypto_core_hchacha20(m_subkey.data(), u8(nonce.data()), u8(m_masterKey.constData()), nullptr);
    // The 12-byte IETF nonce is four zero bytes followed by nonce bytes 16 to 23; the first four
    // keep their zero initial value.
    std::memcpy(m_nonce.data() + 4, nonce.data() + 16, 8);
    unsigned char block0[kBlock];
    crypto_stream_chacha20_ietf(block0, sizeof block0, m_nonce.data(), m_subkey.data());
    crypto_onetimeauth_poly1305_init(mac, block0);
    sodium_memzero(block0, sizeof block0);
    crypto_onetimeauth_poly1305_update(mac, u8(m_ad.constData()), quint64(m_ad.size()));
    // The outer remainder avoids a needless full block: 20 bytes of associated data get 12 zeros,
    // 32 bytes get none.
    crypto_onetimeauth_poly1305_update(mac, kZeros, quint64((16 - m_ad.size() % 16) % 16));
    m_started = true;
}

// Runs the first n pending bytes through the cipher: whole keystream blocks, unless it is
// the last run.
QByteArray BlobStream::run(qsizetype n, bool last)
{
    // The counter can only resume on a block boundary, so of 150 bytes 128 are processed and 22
    // stay pending.
    if (!last)
        n -= n % kBlock;
    QByteArray out(n, Qt::Uninitialized);
    if (n == 0)
        return out;
    auto* mac = reinterpret_cast<crypto_onetimeauth_poly1305_state*>(m_mac.data());
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const unsigned char* src = u8(m_pending.constData());
    // The MAC covers ciphertext, which is the input when opening but exists only after the cipher
    // step when sealing.
    if (m_mode == Mode::open)
        crypto_onetimeauth_poly1305_update(mac, src, quint64(n));
    crypto_stream_chacha20_ietf_xor_ic(dst, src, quint64(n), m_nonce.data(), quint32(m_block), m_subkey.data());
    if (m_mode == Mode::seal)
        crypto_onetimeauth_poly1305_update(mac, dst, quint64(n));
    m_block += quint64(n / kBlock);
    m_ctBytes += quint64(n);
    m_pending.remove(0, n);
    return out;
}

QByteArray BlobStream::feed(QByteArrayView in)
{
    if (m_done)
        return {};
    QByteArray out;
    if (!m_started && m_mode == Mode::seal) {
        QByteArray nonce(kNonce, Qt::Uninitialized);
        randombytes_buf(nonce.data(), size_t(nonce.size()));
        begin(nonce);
        out = nonce;
    }
    m_pending.append(in.data(), in.size());
    if (!m_started) {
        // The nonce may arrive split over several calls, so nothing is decrypted until all 24
        // bytes are here.
        if (m_pending.size() < kNonce)
            return out;
        begin(QByteArrayView(m_pending).first(kNonce));
        m_pending.remove(0, kNonce);
    }
    // Opening holds back the last 16 bytes seen: they may be the tag.
    const qsizetype ready = m_mode == Mode::open ? m_pending.size() - kTag : m_pending.size();
    // Opening with 100 bytes pending after the nonce leaves 84 ready: 64 are decrypted and 36
    // wait, tag candidates included.
    if (ready >= kBlock)
        out += run(ready, false);
    return out;
}

std::optional<QByteArray> BlobStream::finish()
{
    if (m_done)
        return std::nullopt;
    QByteArray out;
    // A seal that was never fed still needs its nonce, so empty content yields 24 + 16 = 40 bytes.
    // This must precede setting m_done, which makes feed return nothing.
    if (m_mode == Mode::seal && !m_started)
        out = feed({});
    m_done = true;
    if (!m_started || (m_mode == Mode::open && m_pending.size() < kTag))
        return std::nullopt;
    const qsizetype rest = m_mode == Mode::open ? m_pending.size() - kTag : m_pending.size();
    out += run(rest, true);
    auto* mac = reinterpret_cast<crypto_onetimeauth_poly1305_state*>(m_mac.data());
    crypto_onetimeauth_poly1305_update(mac, kZeros, (16 - m_ctBytes % 16) % 16);
    unsigned char lengths[16];
    const quint64 adBytes = quint64(m_ad.size());
    // Both lengths enter the MAC as 64-bit little-endian numbers, associated data first.
    for (int i = 0; i < 8; ++i) {
        lengths[i] = static_cast<unsigned char>(adBytes >> (8 * i));
        lengths[8 + i] = static_cast<unsigned char>(m_ctBytes >> (8 * i));
    }
    crypto_onetimeauth_poly1305_update(mac, lengths, sizeof lengths);
    unsigned char tag[kTag];
    crypto_onetimeauth_poly1305_final(mac, tag);
    if (m_mode == Mode::seal) {
        out.append(reinterpret_cast<const char*>(tag), kTag);
        return out;
    }
    // run has removed the remaining ciphertext, so exactly the 16 received tag bytes are left; the
    // comparison takes constant time.
    if (crypto_verify_16(tag, u8(m_pending.constData())) != 0) {
        sodium_memzero(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    return out;
}

} // namespace vemba
