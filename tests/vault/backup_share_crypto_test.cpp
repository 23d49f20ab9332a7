/*
 * Seals and opens backup entries and shared items, partly with a counting random source so the
 * output can be compared with fixed bytes, partly with checks of sizes and refusals. For a backup,
 * a passphrase protects a wrap that holds the backup key, and that key seals each entry under its
 * name. For a share, sealing yields the wire bytes and a text fragment that carries the key;
 * openShare decrypts the two from the wire layout instead of calling ShareCrypto.
 */
#include "vault/backup_crypto.h"
#include "vault/share_crypto.h"
#include "vault_test_support.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

class BackupCryptoTest : public CheapKdfTest {};

TEST_F(BackupCryptoTest, WrapAndEntryMatchTheirGoldenVectors)
{
    // The draws run on from 0x10 and their order is part of the expected bytes: backup key 0x10 to
    // 0x2f, salt 0x30 to 0x3f, wrap nonce 0x40 to 0x57, then the entry's nonce from 0x58. Another
    // draw in between would shift what follows. The source is declared before the environment that
    // points to it, so it is destroyed after it.
    CountingRandom random(0x10);
    ScopedCryptoEnv env(&random, nullptr);
    const auto created = BackupCrypto::createWrap(QStringLiteral("backup pass"));
    EXPECT_EQ(created.backupKey, byteRange(0x10, 32));
    EXPECT_EQ(dumpJson(created.wrap),
              R"({"v":1,"salt":"MDEyMzQ1Njc4OTo7PD0+Pw==","argon2":{"m_kib":65536,"t":3,"p":4},)"
              R"("bk_nonce":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX",)"
              R"("wrapped_bk":"gMJNe+g99BWM4oLiXwvKATYT/0CgN9WR7IvE3O+aCNp6LX6NOU+6i9osZKSQ79u2"})");
    // The 12-byte payload becomes 52 bytes: a 24-byte nonce in front, the ciphertext and a 16-byte
    // tag.
    EXPECT_EQ(BackupCrypto::seal(created.backupKey, QStringLiteral("manifest"), R"({"items":[]})"),
              hex("58595a5b5c5d5e5f606162636465666768696a6b6c6d6e6fd7930062a546c1cad25fd17d99232a75cbc05dbfe9b411a1c8"
                  "2efeee"));
    EXPECT_EQ(BackupCrypto::unwrapBk(created.wrap, QStringLiteral("backup pass")), byteRange(0x10, 32));
    EXPECT_EQ(BackupCrypto::aad(QStringLiteral("blob:k1")), QStringLiteral("vemba.backup.v1:blob:k1"));
}

TEST_F(BackupCryptoTest, UnwrapAnswersNothingForEveryFault)
{
    const auto created = BackupCrypto::createWrap(QStringLiteral("backup pass"));
    struct Case {
        const char* what;
        const char* field;
        Json value; // null: the field is removed
        bool opens;
    };
    // The first two cases still open, so in this fixture unwrapping depends neither on the stored
    // costs nor on the version. "AAECAw==" is valid base64 for four bytes, so those cases fail on
    // length and not on decoding.
    const Case cases[] = {
        {"other costs", "argon2", Json::parse(R"({"m_kib":8,"t":1,"p":1})"), true},
        {"no version", "v", nullptr, true},
        {"no salt", "salt", nullptr, false},
        {"salt not text", "salt", 5, false},
        {"nonce not base64", "bk_nonce", "QQ", false},
        {"short salt", "salt", "AAECAw==", false},
        {"short wrapped key", "wrapped_bk", "AAECAw==", false},
        {"short nonce", "bk_nonce", "AAECAw==", false},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy of the good wrap, so it carries one change only.
        Json wrap = created.wrap;
        if (c.value.is_null())
            wrap.erase(c.field);
        else
            wrap[c.field] = c.value;
        const auto key = BackupCrypto::unwrapBk(wrap, QStringLiteral("backup pass"));
        if (c.opens)
            EXPECT_EQ(key, created.backupKey) << c.what;
        else
            EXPECT_FALSE(key) << c.what;
    }
    // A wrong passphrase and a wrap that is not a JSON object give the same empty answer as a
    // damaged field, so the caller cannot tell them apart.
    EXPECT_FALSE(BackupCrypto::unwrapBk(created.wrap, QStringLiteral("backup pas")));
    EXPECT_FALSE(BackupCrypto::unwrapBk(Json("wrap"), QStringLiteral("backup pass")));
}

TEST_F(BackupCryptoTest, EntriesOpenOnlyUnderTheirOwnName)
{
    const QByteArray key = byteRange(7, 32);
    const QByteArray first = BackupCrypto::seal(key, QStringLiteral("manifest"), "payload");
    const QByteArray second = BackupCrypto::seal(key, QStringLiteral("manifest"), "payload");
    // A fresh nonce for each seal makes equal payloads differ, though both open to the same text.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 7 + 40);
    EXPECT_EQ(BackupCrypto::open(key, QStringLiteral("manifest"), first), QByteArray("payload"));
    EXPECT_EQ(BackupCrypto::open(key, QStringLiteral("manifest"), second), QByteArray("payload"));
    // The name is authenticated along with the data, so an entry moved to another name does not
    // open even with the right key.
    EXPECT_FALSE(BackupCrypto::open(key, QStringLiteral("blob:manifest"), first));
    EXPECT_FALSE(BackupCrypto::open(byteRange(8, 32), QStringLiteral("manifest"), first));
    QByteArray tampered = first;
    // Index 30 lies past the 24-byte nonce, so this flips one bit of the sealed part.
    tampered[30] = static_cast<char>(tampered[30] ^ 4);
    EXPECT_FALSE(BackupCrypto::open(key, QStringLiteral("manifest"), tampered));

    const QByteArray empty = BackupCrypto::seal(key, QStringLiteral("blob:k"), QByteArray());
    // An empty payload is legal and leaves just nonce and tag, 24 + 16 = 40 bytes. It opens to an
    // empty array, which is distinct from the empty optional given for 39 bytes or none.
    ASSERT_EQ(empty.size(), 40);
    EXPECT_EQ(BackupCrypto::open(key, QStringLiteral("blob:k"), empty), QByteArray());
    EXPECT_FALSE(BackupCrypto::open(key, QStringLiteral("blob:k"), empty.left(39)));
    EXPECT_FALSE(BackupCrypto::open(key, QStringLiteral("blob:k"), QByteArray()));
}

namespace {

// Takes the key from the unpadded base64url fragment, the nonce from the first 12 wire bytes and
// the rest as ciphertext with tag. The share id is authenticated with it, so another id gives
// nothing.
std::optional<Json> openShare(const ShareCrypto::Sealed& sealed, const QString& shareId)
{
    const auto key = QByteArray::fromBase64Encoding(sealed.keyFragment.toLatin1(),
                                                    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const auto plain = crypto::aesGcmOpen(*key, sealed.wire.left(12), sealed.wire.mid(12),
                                          (QStringLiteral("vemba.share.v1:") + shareId).toUtf8());
    if (!plain)
        return std::nullopt;
    return parseJson(*plain);
}

} // namespace

TEST(ShareCrypto, SealMatchesItsGoldenVector)
{
    // The key takes 0x20 to 0x3f and the nonce 0x40 to 0x4b, which is how the wire bytes begin.
    CountingRandom random(0x20);
    ScopedCryptoEnv env(&random, nullptr);
    const auto sealed = ShareCrypto::seal(QStringLiteral("AAECAwQFBgcICQoLDA0ODw"),
                                          Json::parse(R"({"v":1,"kind":"text","text":"hi"})"));
    EXPECT_EQ(sealed.keyFragment, QStringLiteral("ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8"));
    EXPECT_EQ(sealed.wire,
              hex("404142434445464748494a4bb976cba36a47e929395b3e4ca770730676f6e9a1d962d3bb168ab63a4282a620"
                  "b78d95d0deb3138b6111171c6ef03f2515"));
}

TEST(ShareCrypto, WireIsTheJsonPlusTwentyEightAndOpensWithTheFragmentOnly)
{
    const QString shareId = ShareCrypto::b64url(randomBytes(16));
    // 16 bytes are 128 bits, which need 22 base64 symbols of 6 bits once the padding is dropped.
    ASSERT_EQ(shareId.size(), 22);
    const Json payloads[] = {
        Json::parse(R"({"v":1,"kind":"text","text":""})"),
        Json::parse(R"({"v":1,"kind":"image","mime":"image/png","name":"a.png","data":"iVBORw0KGgo="})"),
        Json::parse(R"({"v":1,"kind":"file","data":""})"),
    };
    for (const Json& payload : payloads) {
        const auto sealed = ShareCrypto::seal(shareId, payload);
        // The 28 extra bytes are the 12-byte nonce and the 16-byte tag; the 32-byte key makes 43
        // symbols without padding.
        EXPECT_EQ(sealed.wire.size(), dumpJsonBytes(payload).size() + 28);
        EXPECT_EQ(sealed.keyFragment.size(), 43);
        EXPECT_FALSE(sealed.keyFragment.contains(QLatin1Char('=')));
        EXPECT_EQ(openShare(sealed, shareId), payload);
        EXPECT_FALSE(openShare(sealed, shareId + QLatin1Char('x')));
    }
    const Json payload = payloads[0];
    // Each seal draws a new key, even for the same id and payload.
    EXPECT_NE(ShareCrypto::seal(shareId, payload).keyFragment, ShareCrypto::seal(shareId, payload).keyFragment);
}
