#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>

namespace vemba {

// A sealed blob (nonce‖ct‖tag, the form VembaCrypto::sealBlob writes) taken apart or put
// together piece by piece, so a blob of any size passes through a few kilobytes of memory.
// The bytes are the same as the one-call forms'.
class BlobStream {
  public:
    enum class Mode { seal, open };
    BlobStream(Mode mode, const QByteArray& masterKey, const QString& blobKey);
    ~BlobStream();
    BlobStream(const BlobStream&) = delete;
    BlobStream& operator=(const BlobStream&) = delete;

    // Sealing: plain bytes in, sealed bytes out (the nonce comes with the first call).
    // Opening: sealed bytes in, plain bytes out. Plain bytes handed out before finish()
    // are not authenticated yet: the caller keeps them aside until finish() says so.
    QByteArray feed(QByteArrayView in);
    // Sealing: the last sealed bytes (ending with the tag). Opening: the last plain bytes,
    // or nothing when the bytes do not authenticate or are too short to be a sealed blob.
    std::optional<QByteArray> finish();

  private:
    void begin(QByteArrayView nonce);
    QByteArray run(qsizetype n, bool last);

    Mode m_mode;
    QByteArray m_masterKey;
    QByteArray m_ad;
    QByteArray m_pending; // bytes waiting for a whole keystream block (and, opening, the tag)
    std::array<unsigned char, 32> m_subkey{};
    std::array<unsigned char, 12> m_nonce{};
    alignas(16) std::array<unsigned char, 256> m_mac{}; // the Poly1305 state
    quint64 m_block = 1;    // the keystream block counter; block 0 keys the MAC
    quint64 m_ctBytes = 0;
    bool m_started = false;
    bool m_done = false;
};

} // namespace vemba
