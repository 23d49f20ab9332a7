// Known-answer tests of the primitives from their standards.
#include "vault/crypto_labels.h"
#include "vault/primitives.h"
#include "vault_test_support.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace vemba;
using vemba::testing::hex;

TEST(XChaCha20Poly1305, MatchesTheDraftVector)
{
    // draft-irtf-cfrg-xchacha-03, A.3.1
    const QByteArray key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const QByteArray nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const QByteArray ad = hex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray plain("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                           "future, sunscreen would be it.");
    // The sealed form is the ciphertext followed directly by the 16-byte Poly1305 tag, which is
    // the last literal. The 114 bytes of plain text therefore become 130 bytes, and the nonce and
    // the associated data are not part of the output.
    const QByteArray expected = hex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
        "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812"
        "f615c68b13b52e"
        "c0875924c1c7987947deafd8780acf49");
    EXPECT_EQ(crypto::xchachaSeal(key, nonce, plain, ad), expected);
    EXPECT_EQ(crypto::xchachaOpen(key, nonce, expected, ad), plain);

    // The change goes into a copy, because the untouched vector is needed again below for the
    // wrong associated data and the short key.
    QByteArray tampered = expected;
    // Byte 5 lies in the ciphertext, not in the tag, so opening has to fail because the tag no
    // longer fits the data. The XOR is done in int, hence the cast back to char.
    tampered[5] = static_cast<char>(tampered[5] ^ 1);
    EXPECT_FALSE(crypto::xchachaOpen(key, nonce, tampered, ad));
    EXPECT_FALSE(crypto::xchachaOpen(key, nonce, expected, ad + "x"));
    // Wrong lengths are refused, not padded or cut: a key one byte short here, and below a 12-byte
    // nonce, the length plain ChaCha20-Poly1305 takes, where XChaCha needs 24.
    EXPECT_FALSE(crypto::xchachaOpen(key.left(31), nonce, expected, ad));
    EXPECT_FALSE(crypto::xchachaSeal(key, nonce.left(12), plain, ad));
}

TEST(X25519, MatchesRfc7748)
{
    // Section 5.2, first vector.
    EXPECT_EQ(crypto::x25519(hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                             hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")),
              hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
    // Section 6.1, Diffie-Hellman.
    const QByteArray alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const QByteArray bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const QByteArray alicePub = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const QByteArray bobPub = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const QByteArray shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Alice's private key is raw bytes, so the function has to clamp it as RFC 7748 demands: the
    // first byte 0x77 becomes 0x70 and the last, 0x2a, becomes 0x6a. Without that step the public
    // key would not match.
    EXPECT_EQ(crypto::x25519Public(alice), alicePub);
    EXPECT_EQ(crypto::x25519Public(bob), bobPub);
    // Both directions must meet in the same secret, each from its own private key and the other's
    // public key.
    EXPECT_EQ(crypto::x25519(alice, bobPub), shared);
    EXPECT_EQ(crypto::x25519(bob, alicePub), shared);
    // A low-order peer key gives the all-zero point: refused, not a "shared" secret.
    EXPECT_FALSE(crypto::x25519(alice, QByteArray(32, '\0')));
    // A peer key of 31 bytes is refused by its length, before any question of which point it
    // encodes.
    EXPECT_FALSE(crypto::x25519(alice, bobPub.left(31)));
}

TEST(HkdfSha256, MatchesRfc5869)
{
    struct Case {
        const char* ikm;
        const char* salt;
        const char* info;
        int length;
        const char* okm;
    };
    // The lengths are chosen by the RFC to pass one 32-byte SHA-256 block: 42 bytes take two
    // rounds of the expand step and 82 take three, with the last round cut short. The 80-byte salt
    // of case 2 is also longer than HMAC's 64-byte block. An empty salt counts as 32 zero bytes,
    // so it is valid input.
    const Case cases[] = {
        // Test case 1: basic.
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // Test case 2: longer inputs and output.
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435"
         "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
         "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495"
         "969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5"
         "e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
         "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        // Test case 3: empty salt and info.
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    // The expected output is printed on failure because it tells which case broke; the cases have
    // no names.
    for (const Case& c : cases)
        EXPECT_EQ(crypto::hkdfSha256(hex(c.ikm), hex(c.salt), hex(c.info), c.length), hex(c.okm)) << c.okm;
}

TEST(Argon2id, MatchesRfc9106)
{
    // Section 5.3: 32 KiB, 3 passes, 4 lanes, with a secret and associated data.
    const auto tag = crypto::argon2id(QByteArray(32, '\x01'), QByteArray(16, '\x02'), crypto::Argon2idCost{32, 3, 4},
                                      32, QByteArray(8, '\x03'), QByteArray(12, '\x04'));
    // 32 KiB is exactly the least memory Argon2 permits for 4 lanes, 8 KiB for each lane. The
    // secret and the associated data both enter the tag, so dropping either would change it.
    EXPECT_EQ(tag, hex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
    // The cost is 1 KiB for 4 lanes, below the minimum of 32 KiB. The other values are within
    // Argon2's limits, so the refusal comes from the memory cost. The secret and the associated
    // data are left out here, as a caller without them would do.
    EXPECT_FALSE(crypto::argon2id("pw", QByteArray(16, 's'), crypto::Argon2idCost{1, 1, 4}, 32));
}

TEST(Aes256Gcm, MatchesTheMcGrewViegaVectors)
{
    // McGrew & Viega, test cases 13, 14 and 16 (AES-256), as used by NIST's GCM validation.
    struct Case {
        const char* key;
        const char* nonce;
        const char* plain;
        const char* ad;
        // Ciphertext and tag in one string, the tag being the last 16 bytes. In the first case the
        // plain text is empty, so the string is the tag alone.
        const char* ctAndTag;
    };
    // The last case has 60 bytes of plain text and 20 of associated data. Neither is a multiple of
    // the 16-byte block, so the handling of a partial last block is covered for both.
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0d"
         "e657ba637b39",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba"
         "7a0abcc9f662"
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crypto::aesGcmSeal(hex(c.key), hex(c.nonce), hex(c.plain), hex(c.ad)), hex(c.ctAndTag)) << c.ctAndTag;
        EXPECT_EQ(crypto::aesGcmOpen(hex(c.key), hex(c.nonce), hex(c.ctAndTag), hex(c.ad)), hex(c.plain));
        QByteArray tampered = hex(c.ctAndTag);
        // Byte 0 belongs to the tag in the first case, which has no ciphertext, and to the
        // ciphertext in the other two. One line thus covers damage to either part.
        tampered[0] = static_cast<char>(tampered[0] ^ 0x80);
        EXPECT_FALSE(crypto::aesGcmOpen(hex(c.key), hex(c.nonce), tampered, hex(c.ad)));
    }
}

TEST(Sha256, MatchesFips180)
{
    EXPECT_EQ(crypto::sha256("abc"), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Empty input is valid and has a digest of its own, made from the padding block alone.
    EXPECT_EQ(crypto::sha256(""), hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(Base64, DecodesOnlyCanonicalPaddedText)
{
    struct Case {
        const char* text;
        // Nothing means refused. That has to differ from an empty array, since the empty text is
        // valid and decodes to no bytes.
        std::optional<QByteArray> bytes;
    };
    // Each byte string has exactly one accepted spelling. "A" is 01000001, split into 010000 and
    // 010000, which is "QQ". In "QR==" the R is 010001: its upper two bits complete the same byte,
    // but the leftover four are not zero, so a lenient decoder would give "A" for this text too.
    const Case cases[] = {
        {"", QByteArray()},          {"QQ==", QByteArray("A")},     {"QUI=", QByteArray("AB")},
        {"QUJD", QByteArray("ABC")}, {"+/8=", hex("fbff")},         {"QQ", std::nullopt}, // padding missing
        {"QQ=", std::nullopt},                                                            // padding short
        {"QUJD====", std::nullopt},                                                       // padding extra
        {"QR==", std::nullopt},                                                           // bits after the last byte
        {"Q Q==", std::nullopt},                                                          // white space
        {"QQ==\n", std::nullopt},    {"-_8=", std::nullopt},                              // base64url alphabet
        {"QU*D", std::nullopt},      {"\xc3\xa9QQ=", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crypto::base64Strict(QString::fromUtf8(c.text)), c.bytes) << c.text;
    // The bits of fb ff split into 62, 63 and 60, written "-", "_" and "8". Standard Base64 spells
    // the same bytes "+/8=", as in the table above.
    EXPECT_EQ(crypto::base64UrlNoPad(hex("fbff")), QStringLiteral("-_8"));
}

TEST(CryptoLabels, AreDistinctVersionedAndOfTheirFixedWidths)
{
    struct Label {
        const char* value;
        int width; // 0: any
    };
    // A changed width shows that a label was edited. Whatever was derived or sealed under the old
    // text would not match the new one, so a change needs a new version rather than an edit in
    // place.
    const Label all[] = {
        {labels::kMkWrap, 15},        {labels::kItem, 15},
        {labels::kAnalysis, 12},      {labels::kBlob, 14},
        {labels::kFingerprint, 13},   {labels::kSelfHostSalt, 0},
        {labels::kSelfHostToken, 27}, {labels::kBackup, 16},
        {labels::kShare, 15},         {labels::kPairKeyExchange, 18},
        {labels::kPairDelivery, 14},  {labels::kPairSas, 17},
        {labels::kPairChannel, 18},   {labels::kPairAccountHint, 19},
        {labels::kPairCodeSalt, 0},
    };
    QSet<QByteArray> seen;
    for (const Label& label : all) {
        const QByteArray value(label.value);
        // A width of 0 skips this check, which applies to the two salts in the table.
        if (label.width)
            EXPECT_EQ(value.size(), label.width) << label.value;
        EXPECT_TRUE(value.contains(".v")) << label.value;
        // The lookup has to come before the insert, or a label would find itself. A duplicate is
        // reported at its second place in the table.
        EXPECT_FALSE(seen.contains(value)) << label.value;
        seen.insert(value);
    }
    // The wrap's reserved word can never be an entry name ("manifest" or "blob:" + key).
    EXPECT_EQ(QByteArray(labels::kBackupWrapWord).size(), 6);
    EXPECT_NE(QByteArray(labels::kBackupWrapWord), QByteArray("manifest"));
    EXPECT_FALSE(QByteArray(labels::kBackupWrapWord).startsWith("blob:"));
    // HKDF gives the same bytes for the same input, salt and info. Where the first two are shared,
    // a different info is what keeps two derived values apart.
    EXPECT_NE(QByteArray(labels::kPairCodeIdInfo), QByteArray(labels::kPairCodeKeyInfo));
}
