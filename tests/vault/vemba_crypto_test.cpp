/*
 * Checks the vault's sealing, key records, fingerprints and self-host tokens against fixed
 * outputs, and then by round trips with one thing changed at a time. Golden cases install a
 * CountingRandom, so salts and nonces are known bytes; the others use ordinary draws and compare
 * only what must hold for any nonce. Faults come out in two ways that the tests keep apart: data
 * that does not authenticate opens to nothing, while malformed item envelopes and key records
 * throw. The last test holds the streaming blob form to the same format as the one-call form.
 */
#include "vault/blob_stream.h"
#include "vault/crypto_errors.h"
#include "vault/vemba_crypto.h"
#include "vault_test_support.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

// The golden ciphertexts depend on this uid and on the key below, bytes 0x80 to 0x9f. Changing
// either one means new vectors.
const QString kUid = QStringLiteral("3f2c8a1e-5b7d-4c9a-8e21-6d4f0b9a7c15");
const QByteArray kMk = byteRange(0x80, 32);

Json itemPayload()
{
    return Json::parse(R"({"kind":"string","source":"clipboard","tags":["url"],"user_tags":[],)"
                       R"("content":"h\u00e9llo \ud83d\ude00"})");
}

// Only n and ct come from the sealed value; the other fields are fixed plaintext. Passing a uid
// other than the one used for sealing builds a payload moved to another item.
Json envelopeFor(const QString& uid, const Json& sealed)
{
    Json env = Json::object();
    env["v"] = 1;
    env["uid"] = toStd(uid);
    env["created_at"] = 1700000000;
    env["updated_at"] = 1700000000;
    env["byte_size"] = 5;
    env["promoted"] = false;
    env["n"] = sealed["n"];
    env["ct"] = sealed["ct"];
    return env;
}

// Flips a bit in the decoded bytes, not in the text, so the result is still valid base64 of the
// same length and has to fail authentication rather than decoding. The input must decode to at
// least one byte.
QString flipFirstByte(const std::string& b64)
{
    QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(b64));
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    return QString::fromLatin1(bytes.toBase64());
}

// Returns a null string when fn does not throw, which cannot match the non-empty messages the
// callers expect. Exceptions of other types pass through and fail the test.
QString messageOf(const std::function<void()>& fn)
{
    try {
        fn();
    }
    catch (const VembaError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

// The real key derivation (64 MiB, 3 passes, 4 lanes) runs only in this test and the
// self-host token's.
TEST(VembaCryptoRealCost, KeyRecordMatchesItsGoldenVectorAndUnwrapsWithFixedCosts)
{
    // The order of draws is part of the vector: 32 bytes of master key (0x00 to 0x1f), then 16 of
    // salt (0x20 to 0x2f), then 24 of nonce (0x30 to 0x47). Reordering the draws changes the
    // record.
    CountingRandom random(0);
    ScopedCryptoEnv env(&random, nullptr);
    const auto created = VembaCrypto::createKeyParams(QStringLiteral("correct horse battery staple"));
    EXPECT_EQ(created.masterKey, byteRange(0, 32));
    EXPECT_EQ(
        dumpJson(created.keyParams),
        R"({"v":1,"salt":"ICEiIyQlJicoKSorLC0uLw==","argon2":{"m_kib":65536,"t":3,"p":4},)"
        R"("mk_nonce":"MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH",)"
        R"("wrapped_mk":"sCwkB9NREezwtdb/aE/SAq7jWtZcXeyjppmnJOELl9V7AACwEDYd+CdP4gMjH4Cz","mk_fp":"pR0hzP0zmhA="})");

    // The stored cost block is informational: other values, or none at all, change nothing.
    Json altered = created.keyParams;
    altered["argon2"] = Json::parse(R"({"m_kib":8,"t":1,"p":1})");
    // Version and fingerprint are not needed for unwrapping either; the salt, nonce and wrapped
    // key that remain are enough.
    altered.erase("v");
    altered.erase("mk_fp");
    EXPECT_EQ(VembaCrypto::unwrapMasterKey(altered, QStringLiteral("correct horse battery staple")), byteRange(0, 32));
    // One extra letter in the passphrase gives an empty result, not an exception, so a wrong
    // passphrase can be told from a damaged record.
    EXPECT_FALSE(VembaCrypto::unwrapMasterKey(created.keyParams, QStringLiteral("correct horse battery stapler")));
}

// No random source is installed, because the token depends on the passphrase alone; a salt drawn
// at random would break this vector.
TEST(VembaCryptoRealCost, SelfHostTokenMatchesItsGoldenVector)
{
    EXPECT_EQ(VembaCrypto::deriveSelfHostToken(QStringLiteral("server passphrase")),
              QStringLiteral("0sH5orWfUzK1G0HOBv15St-i9WlmMplMxfAEjX1yWLM"));
}

// Takes the cheap derivation from its base class. Tests that pin real-cost output must stay
// outside this fixture.
class VembaCryptoTest : public CheapKdfTest {};

TEST_F(VembaCryptoTest, SealedFormsMatchTheirGoldenVectors)
{
    {
        // Each block starts its own byte stream, so its nonce does not depend on the blocks before
        // it: here 0x40 to 0x57. The source is declared before the environment that points to it
        // and so outlives it.
        CountingRandom random(0x40);
        ScopedCryptoEnv env(&random, nullptr);
        // Comparing the dumped text pins field names and their order as well as the bytes.
        EXPECT_EQ(
            dumpJson(VembaCrypto::sealVembaPayload(kMk, kUid, itemPayload())),
            R"({"n":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX","ct":"ii4YnTWU1mDZYQOhn8D6dx5lAQFwNv+J6IDXby48fapvXWIZ)"
            R"(CUG9CVC0kmtUyHwvs32ISYAZ0QPLlsgjHAHnH3u7v6hAuNMLsRd37caU69aI/qVnyjzMZZxXNmgVDMAfzes/jJtXbaxfeSWo"})");
    }
    {
        CountingRandom random(0x60);
        ScopedCryptoEnv env(&random, nullptr);
        EXPECT_EQ(dumpJson(VembaCrypto::sealAiPayload(kMk, kUid,
                                                      Json::parse(R"({"title":"T","tags":["a","b"],"text":"x"})"))),
                  R"({"n":"YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3",)"
                  R"("ct":"qiJmXcQRKdjXuLeJeXw1k21BMOWsyKmFhJAiMP7SUppHss7O5L0hBphK/xh1iOS3O02h3YUCR3EL"})");
    }
    {
        CountingRandom random(0xa0);
        ScopedCryptoEnv env(&random, nullptr);
        // The blob is raw bytes, not JSON: the 24 nonce bytes 0xa0 to 0xb7 come first, then 26
        // bytes for the 10-byte plaintext and its 16-byte tag.
        EXPECT_EQ(VembaCrypto::sealBlob(kMk, QStringLiteral("k1.png"), "blob bytes"),
                  hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b79cf2de40facf2c92ce772a45d2a1976766214e717548b6"
                      "cdcb90"));
    }
    EXPECT_EQ(VembaCrypto::mkFingerprint(kMk), hex("e1ecd086a82faf0e"));
    EXPECT_EQ(VembaCrypto::mkFingerprint(kMk).toBase64(), QByteArray("4ezQhqgvrw4="));
}

TEST_F(VembaCryptoTest, ItemPayloadsOpenOnlyForTheirUidAndKey)
{
    // Without a counting source, each seal draws a new nonce, so equal payloads give different n
    // and ct and both still open.
    const Json first = VembaCrypto::sealVembaPayload(kMk, kUid, itemPayload());
    const Json second = VembaCrypto::sealVembaPayload(kMk, kUid, itemPayload());
    EXPECT_NE(first["n"], second["n"]);
    EXPECT_NE(first["ct"], second["ct"]);
    EXPECT_EQ(VembaCrypto::openVembaPayload(kMk, envelopeFor(kUid, first)), itemPayload());
    EXPECT_EQ(VembaCrypto::openVembaPayload(kMk, envelopeFor(kUid, second)), itemPayload());

    // Every way of moving or altering a payload opens to nothing, never to other data.
    EXPECT_FALSE(VembaCrypto::openVembaPayload(kMk, envelopeFor(QStringLiteral("another-uid"), first)));
    EXPECT_FALSE(VembaCrypto::openVembaPayload(byteRange(0x81, 32), envelopeFor(kUid, first)));
    // A key of the wrong length opens to nothing here, whereas sealing with one throws.
    EXPECT_FALSE(VembaCrypto::openVembaPayload(kMk.left(16), envelopeFor(kUid, first)));
    Json tampered = envelopeFor(kUid, first);
    tampered["ct"] = toStd(flipFirstByte(first["ct"]));
    EXPECT_FALSE(VembaCrypto::openVembaPayload(kMk, tampered));
    tampered = envelopeFor(kUid, first);
    tampered["n"] = toStd(flipFirstByte(first["n"]));
    EXPECT_FALSE(VembaCrypto::openVembaPayload(kMk, tampered));
    // An analysis record sealed for the same uid is not an item payload.
    EXPECT_FALSE(
        VembaCrypto::openVembaPayload(kMk, envelopeFor(kUid, VembaCrypto::sealAiPayload(kMk, kUid, itemPayload()))));
}

TEST_F(VembaCryptoTest, MalformedItemEnvelopesAreErrors)
{
    const Json good = envelopeFor(kUid, VembaCrypto::sealVembaPayload(kMk, kUid, itemPayload()));
    // Each case changes one field of a good envelope, so the exact message shows which check
    // caught it.
    struct Case {
        const char* field;
        Json value; // null: the field is removed
        const char* message;
    };
    // A value of the wrong type is reported like an absent one. "QUJD" is valid base64 for three
    // bytes, so it passes decoding and is caught by the length checks instead.
    const Case cases[] = {
        {"uid", nullptr, "missing field: uid"},
        {"uid", 7, "missing field: uid"},
        {"n", nullptr, "missing field: n"},
        {"ct", true, "missing field: ct"},
        {"n", "not base64!", "invalid base64 in field: n"},
        {"ct", "QUJD", "ciphertext too short"},
        {"n", "QUJD", "nonce must be 24 bytes"},
    };
    for (const Case& c : cases) {
        Json env = good;
        if (c.value.is_null())
            env.erase(c.field);
        else
            env[c.field] = c.value;
        EXPECT_EQ(messageOf([&] { VembaCrypto::openVembaPayload(kMk, env); }), QString::fromUtf8(c.message)) << c.field;
    }
    // Authentic bytes that are not a JSON object.
    const Json array = envelopeFor(kUid, VembaCrypto::sealVembaPayload(kMk, kUid, Json::array({1, 2})));
    // Sealing accepts an array, so the object check happens on opening, after authentication has
    // succeeded; the result is an exception, not an empty answer.
    EXPECT_THROW(VembaCrypto::openVembaPayload(kMk, array), CryptoFormatError);
}

TEST_F(VembaCryptoTest, AnalysisPayloadsAnswerNothingForEveryFault)
{
    const Json payload = Json::parse(R"({"title":"Receipt","tags":["invoice"],"text":"total 12"})");
    const Json sealed = VembaCrypto::sealAiPayload(kMk, kUid, payload);
    const QString n = fromStd(sealed["n"]);
    const QString ct = fromStd(sealed["ct"]);
    EXPECT_EQ(VembaCrypto::openAiPayload(kMk, kUid, n, ct), payload);
    EXPECT_FALSE(VembaCrypto::openAiPayload(kMk, QStringLiteral("other"), n, ct));
    EXPECT_FALSE(VembaCrypto::openAiPayload(byteRange(1, 32), kUid, n, ct));
    // Bad base64, a ciphertext too short, a nonce of the wrong length and, below, authentic JSON
    // that is not an object all give the same empty answer. An exception from any of these calls
    // would fail the test.
    EXPECT_FALSE(VembaCrypto::openAiPayload(kMk, kUid, QStringLiteral("@@"), ct));
    EXPECT_FALSE(VembaCrypto::openAiPayload(kMk, kUid, n, QStringLiteral("QUJD")));
    EXPECT_FALSE(VembaCrypto::openAiPayload(kMk, kUid, QStringLiteral("QUJD"), ct));
    const Json notObject = VembaCrypto::sealAiPayload(kMk, kUid, Json("text"));
    EXPECT_FALSE(VembaCrypto::openAiPayload(kMk, kUid, fromStd(notObject["n"]), fromStd(notObject["ct"])));
    // The same fault in an item envelope is an error, not an empty answer.
    Json env = envelopeFor(kUid, sealed);
    env["n"] = "@@";
    // With its nonce intact, this analysis record would open to nothing as an item, so the
    // exception shows that the field is decoded before any opening is tried.
    EXPECT_THROW(VembaCrypto::openVembaPayload(kMk, env), CryptoFormatError);
}

TEST_F(VembaCryptoTest, BlobsAreFortyBytesLongerAndBoundToTheirKey)
{
    const QString key = QStringLiteral("0b7c.png");
    // The 40 extra bytes are a 24-byte nonce and a 16-byte tag, whatever the plaintext length. An
    // empty blob therefore seals to 40 bytes and must open to an empty value, not to nothing.
    for (const QByteArray& plain : {QByteArray(), QByteArray("x"), QByteArray(70000, 'z')}) {
        const QByteArray sealed = VembaCrypto::sealBlob(kMk, key, plain);
        EXPECT_EQ(sealed.size(), plain.size() + 40);
        EXPECT_EQ(VembaCrypto::openBlob(kMk, key, sealed), plain);
        EXPECT_FALSE(VembaCrypto::openBlob(kMk, QStringLiteral("other.png"), sealed));
        QByteArray tampered = sealed;
        tampered[sealed.size() - 1] = static_cast<char>(tampered[sealed.size() - 1] ^ 1);
        EXPECT_FALSE(VembaCrypto::openBlob(kMk, key, tampered));
    }
    // Length decides the outcome. Ten bytes cannot hold the nonce and give nothing; 30 leave 6
    // after the nonce, less than a tag, and throw; 40 leave exactly 16, enough to try, and fail
    // authentication.
    EXPECT_FALSE(VembaCrypto::openBlob(kMk, key, QByteArray(10, 'a')));
    EXPECT_EQ(messageOf([&] { VembaCrypto::openBlob(kMk, key, QByteArray(30, 'a')); }),
              QStringLiteral("ciphertext too short"));
    EXPECT_FALSE(VembaCrypto::openBlob(kMk, key, QByteArray(40, 'a')));
}

TEST_F(VembaCryptoTest, RewrappedRecordsOpenOnlyWithTheNewPassphrase)
{
    const auto created = VembaCrypto::createKeyParams(QStringLiteral("old"));
    EXPECT_EQ(created.masterKey.size(), 32);
    // Rewrapping keeps the master key and draws a new salt and nonce. The fingerprint stays the
    // same because it is derived from the master key, not from the passphrase.
    const Json rewrapped = VembaCrypto::rewrapKeyParams(created.masterKey, QStringLiteral("new"));
    EXPECT_NE(rewrapped["salt"], created.keyParams["salt"]);
    EXPECT_NE(rewrapped["mk_nonce"], created.keyParams["mk_nonce"]);
    EXPECT_EQ(rewrapped["mk_fp"], created.keyParams["mk_fp"]);
    // Base64 lengths follow from the byte counts: 8 bytes give 12 characters with one padding
    // sign, 16 give 24, 24 give 32, and the wrapped key's 32 + 16 give 64.
    EXPECT_EQ(fromStd(rewrapped["mk_fp"]).size(), 12);
    EXPECT_TRUE(fromStd(rewrapped["mk_fp"]).endsWith(QLatin1Char('=')));
    EXPECT_EQ(fromStd(rewrapped["salt"]).size(), 24);
    EXPECT_EQ(fromStd(rewrapped["mk_nonce"]).size(), 32);
    EXPECT_EQ(fromStd(rewrapped["wrapped_mk"]).size(), 64);
    EXPECT_EQ(VembaCrypto::unwrapMasterKey(rewrapped, QStringLiteral("new")), created.masterKey);
    EXPECT_FALSE(VembaCrypto::unwrapMasterKey(rewrapped, QStringLiteral("old")));
    // Rewrapping returns a new record and leaves the earlier one as it was, still opening with the
    // old passphrase.
    EXPECT_EQ(VembaCrypto::unwrapMasterKey(created.keyParams, QStringLiteral("old")), created.masterKey);
}

TEST_F(VembaCryptoTest, MalformedKeyRecordsAreErrors)
{
    const Json good = VembaCrypto::createKeyParams(QStringLiteral("pw")).keyParams;
    struct Case {
        const char* field;
        Json value;
        bool argumentError;
    };
    // Missing, mistyped or undecodable fields and a wrapped key that is too short are format
    // errors. A salt that decodes but has too few bytes is an argument error, the type deriveKek
    // throws for a short salt below.
    const Case cases[] = {
        {"salt", nullptr, false},
        {"salt", 12, false},
        {"mk_nonce", "%%%%", false},
        {"wrapped_mk", nullptr, false},
        {"wrapped_mk", "QUJDREVGR0hJSktMTU5P", false}, // 15 bytes: shorter than a tag
        {"salt", "AAECAw==", true},                    // 4 bytes
    };
    for (const Case& c : cases) {
        Json record = good;
        if (c.value.is_null())
            record.erase(c.field);
        else
            record[c.field] = c.value;
        if (c.argumentError)
            EXPECT_THROW(VembaCrypto::unwrapMasterKey(record, QStringLiteral("pw")), CryptoArgumentError) << c.field;
        else
            EXPECT_THROW(VembaCrypto::unwrapMasterKey(record, QStringLiteral("pw")), CryptoFormatError) << c.field;
    }
    EXPECT_THROW(VembaCrypto::unwrapMasterKey(Json::array(), QStringLiteral("pw")), CryptoFormatError);
    // The shortest salt accepted is 8 bytes: 7 throw, 8 give a 32-byte key.
    EXPECT_THROW(VembaCrypto::deriveKek(QStringLiteral("pw"), QByteArray(7, 's')), CryptoArgumentError);
    EXPECT_EQ(VembaCrypto::deriveKek(QStringLiteral("pw"), QByteArray(8, 's')).size(), 32);
}

TEST_F(VembaCryptoTest, SealingWithAKeyOfTheWrongLengthIsRefused)
{
    EXPECT_THROW(VembaCrypto::sealBlob(kMk.left(31), QStringLiteral("k"), "x"), CryptoArgumentError);
    EXPECT_THROW(VembaCrypto::sealVembaPayload(QByteArray(), kUid, itemPayload()), CryptoArgumentError);
}

TEST_F(VembaCryptoTest, SelfHostTokensAreStableUrlSafeAndPerPassphrase)
{
    // 43 characters are 32 bytes in URL-safe base64 without padding: 256 bits at 6 per character,
    // rounded up. The cheap derivation gives other values than the golden vector, so only shape
    // and stability are checked here.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    const QString token = VembaCrypto::deriveSelfHostToken(QStringLiteral("server passphrase"));
    EXPECT_TRUE(shape.match(token).hasMatch()) << token.toStdString();
    EXPECT_EQ(VembaCrypto::deriveSelfHostToken(QStringLiteral("server passphrase")), token);
    EXPECT_NE(VembaCrypto::deriveSelfHostToken(QStringLiteral("server passphrase2")), token);
    EXPECT_TRUE(shape.match(VembaCrypto::deriveSelfHostToken(QString())).hasMatch());
}

TEST(BlobStream, PieceByPieceGivesTheBytesOfTheOneCallForms)
{
    const QString key = QStringLiteral("0b6f4c1a-2d3e-4f5a-8b9c-0d1e2f3a4b5c");
    // Feeds the input in order, with a shorter last piece when it does not divide evenly, and
    // gives the output only if finish succeeds. What feed returned before that is dropped on
    // failure, since a fault may show only at the end. For empty input the whole result comes from
    // finish.
    const auto inPieces = [](BlobStream& s, const QByteArray& in, qsizetype piece) -> std::optional<QByteArray> {
        QByteArray out;
        for (qsizetype at = 0; at < in.size(); at += piece)
            out += s.feed(QByteArrayView(in).sliced(at, qMin(piece, in.size() - at)));
        const auto tail = s.finish();
        return tail ? std::optional<QByteArray>(out + *tail) : std::nullopt;
    };
    for (const qsizetype size : {0, 1, 15, 16, 63, 64, 65, 1000, 200'003}) {
        const QByteArray plain = byteRange(3, int(size));
        // A piece of size + 41 is longer than even the sealed form of size + 40 bytes, so it
        // covers the whole input arriving in one feed.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(64), qsizetype(4096), size + 41}) {
            SCOPED_TRACE(::testing::Message() << size << " bytes in pieces of " << piece);
            BlobStream sealer(BlobStream::Mode::seal, kMk, key);
            const auto sealed = inPieces(sealer, plain, qMax<qsizetype>(piece, 1));
            ASSERT_TRUE(sealed);
            EXPECT_EQ(sealed->size(), size + 40);
            // The stream draws its own nonce, so its output cannot be compared with sealBlob's
            // byte for byte. Each form has to open what the other sealed instead.
            EXPECT_EQ(VembaCrypto::openBlob(kMk, key, *sealed), plain);

            const QByteArray oneCall = VembaCrypto::sealBlob(kMk, key, plain);
            BlobStream opener(BlobStream::Mode::open, kMk, key);
            EXPECT_EQ(inPieces(opener, oneCall, qMax<qsizetype>(piece, 1)), plain);

            QByteArray altered = oneCall;
            // The middle byte falls in different parts as the size grows: for an empty blob it is
            // index 20, inside the nonce; for 1000 bytes it is index 520, inside the ciphertext.
            altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 1);
            BlobStream wrongBytes(BlobStream::Mode::open, kMk, key);
            EXPECT_EQ(inPieces(wrongBytes, altered, qMax<qsizetype>(piece, 1)), std::nullopt);
            BlobStream otherKey(BlobStream::Mode::open, kMk, QStringLiteral("another key"));
            EXPECT_EQ(inPieces(otherKey, oneCall, qMax<qsizetype>(piece, 1)), std::nullopt);
            BlobStream cut(BlobStream::Mode::open, kMk, key);
            // Losing the last byte must also end in nothing, even for an empty blob, where 39
            // bytes are left; the stream gives an empty result there, not an exception.
            EXPECT_EQ(inPieces(cut, oneCall.left(oneCall.size() - 1), qMax<qsizetype>(piece, 1)), std::nullopt);
        }
    }
}
