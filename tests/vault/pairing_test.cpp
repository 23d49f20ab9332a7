/*
 * Takes device pairing through its steps: a short code is minted and parsed, both sides derive a
 * pairing id and channel key from it, exchange sealed public keys, and reach a session key and a
 * four-digit match code. The session key then carries the master key across. Fixed vectors pin
 * each derivation, while other tests play both sides with random keys and check what is refused.
 * Messages that cannot be authenticated give an empty result, whereas authentic ones with bad
 * content throw.
 */
#include "vault/crockford.h"
#include "vault/crypto_errors.h"
#include "vault/pairing_code.h"
#include "vault/pairing_crypto.h"
#include "vault/sealing_core.h"
#include "vault_test_support.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QByteArray kMk = byteRange(0x80, 32);
// The body is 18 symbols: the version 2, fifteen random symbols and the two-symbol account hint
// KV. The two checksum symbols are not part of it.
const QString kBody = QStringLiteral("260RK4CSM6MV3EE1KV");

// Gives the error that parsing raised, or nothing when the text was accepted.
std::optional<PairingCodeError> parseError(const QString& text)
{
    return caughtError<PairingCodeException>([&] { PairingCode::parse(text); });
}

// One side of a pairing: what it knows after the key exchange.
struct Side {
    QByteArray sessionKey;
    QString sas;
};

} // namespace

TEST(PairingCrypto, EveryDerivationMatchesItsGoldenVector)
{
    // The draws run on from 0x30, so the calls below must keep their order. The code and the two
    // key pairs use 74 bytes, which is why the nonce of sealPub starts at 0x7a; it takes 24, so
    // that of sealMk starts at 0x92.
    CountingRandom random(0x30);
    ScopedCryptoEnv env(&random, nullptr);
    const QString hint = PairingCrypto::accountHint(QStringLiteral("user-1"));
    EXPECT_EQ(hint, QStringLiteral("KVQSQAW8A6Z7JQHY14YEYQ8WWWRES9AC4GABZ8N9TKSP6YTR4S5G"));

    const PairingCode code = PairingCode::mint(QStringLiteral("user-1"));
    EXPECT_EQ(code.body(), kBody);
    // Body and checksum, here 9J, make 20 symbols, shown as five groups of four.
    EXPECT_EQ(code.display(), QStringLiteral("260R-K4CS-M6MV-3EE1-KV9J"));
    // The code carries just the first two symbols of the account hint computed above.
    EXPECT_EQ(code.hint(), QStringLiteral("KV"));

    const auto keys = code.derive();
    EXPECT_EQ(keys.pairingId, QStringLiteral("f3ff83d3567533da29e8522e7689db9c"));
    EXPECT_EQ(keys.channelKey, hex("59b5a31ab5f52dba1964685a0b25211fba8089b145879038e27390e7e959b0ed"));

    const X25519KeyPair trusted = PairingCrypto::newEphemeral();
    const X25519KeyPair fresh = PairingCrypto::newEphemeral();
    const QByteArray tpPub = PairingCrypto::publicBytes(trusted);
    const QByteArray npPub = PairingCrypto::publicBytes(fresh);
    EXPECT_EQ(tpPub, hex("5d6d6e18c6e19010390c2bc872c5b7ac92296ffab831259da04d6e8c1f1bb062"));
    EXPECT_EQ(npPub, hex("15d7b75064fdd1ca3b6887d75b37d6afc1fd2573ed9ddfef38d67dc3cdcaf91b"));
    const auto shared = PairingCrypto::sharedSecret(trusted, npPub);
    EXPECT_EQ(shared, hex("108152136930b81fd86ca3f7fc442aea953925ee70a3fec72d1f23dded20800c"));

    // The new device's public key goes before the pairing id and the trusted device's comes last.
    // The position tells the roles apart, so both sides must pass the keys in this same order and
    // not as own and other.
    const auto channel = PairingCrypto::deriveChannel(keys.channelKey, npPub, keys.pairingId, *shared, tpPub);
    EXPECT_EQ(channel.sessionKey, hex("888b2998f55a2abae264ba92fb1572cf18f0e7e8803cd437500d4513c5089f3b"));
    EXPECT_EQ(channel.sas, QStringLiteral("9472"));

    EXPECT_EQ(PairingCrypto::sealPub(keys.channelKey, keys.pairingId, npPub),
              hex("7a7b7c7d7e7f808182838485868788898a8b8c8d8e8f9091e4367144f3c567dd7081aa1685ef73797f860d29bd619d1119"
                  "5ca68281ee0a840522c0afd5057a30d4ee8b0046208ddf"));
    EXPECT_EQ(PairingCrypto::sealMk(channel.sessionKey, keys.pairingId, kMk),
              hex("92939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a93e8274b69879abaf13147ed9442c488c0b6b459cdb8a0935"
                  "00c5af504fce8dfc65c8881134b94fbfb3f24a540f35f762604d3c6e86ab5cc4184357e6e5f93eb7bf37698c22004387f5"
                  "08ba"));
}

TEST(PairingCrypto, TwoSidesReachTheSameSessionKeyAndMatchCode)
{
    // The trusted device shows a code; the new device reads it as typed by a person.
    const PairingCode shown = PairingCode::mint(QStringLiteral("user-42"));
    // Lower case and blanks instead of hyphens must lead to the same body, since both sides derive
    // their keys from it separately.
    const PairingCode typed = PairingCode::parse(shown.display().toLower().replace(QLatin1Char('-'), QLatin1Char(' ')));
    ASSERT_EQ(typed.body(), shown.body());
    const auto trustedKeys = shown.derive();
    const auto newKeys = typed.derive();
    ASSERT_EQ(newKeys.pairingId, trustedKeys.pairingId);
    ASSERT_EQ(newKeys.channelKey, trustedKeys.channelKey);
    const QString id = trustedKeys.pairingId;

    const X25519KeyPair trusted = PairingCrypto::newEphemeral();
    const X25519KeyPair fresh = PairingCrypto::newEphemeral();
    const QByteArray toNew = PairingCrypto::sealPub(trustedKeys.channelKey, id, PairingCrypto::publicBytes(trusted));
    const QByteArray toTrusted = PairingCrypto::sealPub(newKeys.channelKey, id, PairingCrypto::publicBytes(fresh));
    // A 24-byte nonce, the 32-byte public key and a 16-byte tag.
    EXPECT_EQ(toNew.size(), 72);
    const auto tpPub = PairingCrypto::openPub(newKeys.channelKey, id, toNew);
    const auto npPub = PairingCrypto::openPub(trustedKeys.channelKey, id, toTrusted);
    ASSERT_TRUE(tpPub && npPub);

    // Each side joins its own private key with the public key it opened from the other's message;
    // X25519 gives both the same secret.
    const auto trustedShared = PairingCrypto::sharedSecret(trusted, *npPub);
    const auto newShared = PairingCrypto::sharedSecret(fresh, *tpPub);
    ASSERT_TRUE(trustedShared && newShared);
    const auto onTrusted = PairingCrypto::deriveChannel(trustedKeys.channelKey, *npPub, id, *trustedShared,
                                                        PairingCrypto::publicBytes(trusted));
    const auto onNew =
        PairingCrypto::deriveChannel(newKeys.channelKey, PairingCrypto::publicBytes(fresh), id, *newShared, *tpPub);
    EXPECT_EQ(onTrusted.sessionKey, onNew.sessionKey);
    EXPECT_EQ(onTrusted.sas, onNew.sas);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{4}$")).match(onNew.sas).hasMatch());
    // The same secret with the two public keys exchanged gives another match code, so a side that
    // mixes up the roles would show different digits.
    const auto swapped =
        PairingCrypto::deriveChannel(newKeys.channelKey, *tpPub, id, *newShared, PairingCrypto::publicBytes(fresh));
    EXPECT_NE(swapped.sas, onTrusted.sas);

    // The delivery is tied to the session key and to the pairing id: a different key, or the id
    // with one more character, does not open it.
    const QByteArray delivery = PairingCrypto::sealMk(onTrusted.sessionKey, id, kMk);
    EXPECT_EQ(PairingCrypto::openMk(onNew.sessionKey, id, delivery), kMk);
    EXPECT_FALSE(PairingCrypto::openMk(byteRange(0, 32), id, delivery));
    EXPECT_FALSE(PairingCrypto::openMk(onNew.sessionKey, id + QLatin1Char('0'), delivery));
    // A public key is not a key delivery, nor the other way round.
    EXPECT_FALSE(PairingCrypto::openPub(onNew.sessionKey, id, delivery));
}

TEST(PairingCrypto, MatchCodesKeepTheirLeadingZeros)
{
    const QByteArray shared = byteRange(1, 32);
    int found = 0;
    // About one code in ten starts with 0, so three should turn up well within 400 tries. The
    // inputs are fixed, so each run sees the same codes. A code such as 0472 has to stay four
    // characters long, because people compare the digits as shown.
    for (int i = 0; i < 400 && found < 3; ++i) {
        const auto channel = PairingCrypto::deriveChannel(byteRange(i, 32), byteRange(2, 32), QStringLiteral("p"),
                                                          shared, byteRange(3, 32));
        ASSERT_EQ(channel.sas.size(), 4);
        if (channel.sas.startsWith(QLatin1Char('0')))
            ++found;
    }
    EXPECT_EQ(found, 3);
}

TEST(PairingCrypto, RefusesShortForgedAndMalformedMessages)
{
    const QByteArray key = byteRange(9, 32);
    const QString id = QStringLiteral("relay-1");
    const QByteArray sealed = PairingCrypto::sealPub(key, id, byteRange(0, 32));
    EXPECT_EQ(PairingCrypto::openPub(key, id, sealed), byteRange(0, 32));
    // Nonce and tag alone take 40 bytes, so 39 cannot be a message.
    EXPECT_FALSE(PairingCrypto::openPub(key, id, sealed.left(39)));
    EXPECT_FALSE(PairingCrypto::openPub(key, QStringLiteral("relay-2"), sealed));
    QByteArray tampered = sealed;
    // Index 40 falls behind the 24-byte nonce, inside the encrypted key.
    tampered[40] = static_cast<char>(tampered[40] ^ 2);
    EXPECT_FALSE(PairingCrypto::openPub(key, id, tampered));

    // Authentic deliveries whose content is not {"mk": base64} are errors.
    const QString deliveryLabel = QStringLiteral("vemba.mkdl.v1:") + id;
    // These are sealed with the right key and label, so they pass authentication and only their
    // content is at fault. That is why a throw is expected here and not an empty result; callers
    // have to handle both.
    for (const char* plain : {"[1]", R"({"v":1})", R"({"mk":5})", R"({"mk":"not base64"})", "not json"}) {
        const QByteArray message = detail::sealWithNonce(key, plain, deliveryLabel);
        EXPECT_THROW(PairingCrypto::openMk(key, id, message), CryptoFormatError) << plain;
    }
    // The key's length is the sender's business.
    EXPECT_EQ(PairingCrypto::openMk(key, id, detail::sealWithNonce(key, R"({"mk":"QUJD"})", deliveryLabel)),
              QByteArray("ABC"));

    const X25519KeyPair own = PairingCrypto::newEphemeral();
    // An X25519 public key is 32 bytes; one byte fewer is refused with an empty result and not an
    // exception.
    EXPECT_FALSE(PairingCrypto::sharedSecret(own, byteRange(0, 31)));
    EXPECT_FALSE(PairingCrypto::sharedSecret(own, QByteArray(32, '\0')));
}

TEST(PairingCrypto, BuildsBothQrForms)
{
    const QByteArray key = byteRange(0, 32);
    const QString encoded = Crockford::encode(key);
    EXPECT_EQ(PairingCrypto::buildQr(QStringLiteral("p-1"), key), QStringLiteral("vemba-pair:v1:p-1:") + encoded + ":");
    EXPECT_EQ(PairingCrypto::buildQrV2(QStringLiteral("abcd"), key, QStringLiteral("KVQSQAW8")),
              QStringLiteral("vemba-pair:v2:abcd:") + encoded + QStringLiteral(":KVQSQAW8:"));
    // 32 bytes are 256 bits, and at 5 bits a symbol that takes 52. Both QR forms end in a colon,
    // and the second adds the account hint as a field before it.
    EXPECT_EQ(encoded.size(), 52);
    EXPECT_EQ(PairingCrypto::randomChannelKey().size(), 32);
}

TEST(PairingCode, MintedCodesParseBackHoweverTheyAreTyped)
{
    // The pattern leaves out I, L, O and U, which the Crockford alphabet does not use.
    static const QRegularExpression grouped(QStringLiteral("^([0-9A-HJKMNP-TV-Z]{4}-){4}[0-9A-HJKMNP-TV-Z]{4}$"));
    for (int i = 0; i < 50; ++i) {
        const PairingCode code = PairingCode::mint(QStringLiteral("user-%1").arg(i));
        EXPECT_TRUE(code.body().startsWith(QLatin1Char('2')));
        EXPECT_EQ(code.body().size(), 18);
        EXPECT_EQ(code.hint(), PairingCrypto::accountHint(QStringLiteral("user-%1").arg(i)).left(2));
        const QString shown = code.display();
        EXPECT_TRUE(grouped.match(shown).hasMatch()) << shown.toStdString();
        EXPECT_EQ(PairingCode::parse(shown).body(), code.body());
        EXPECT_EQ(PairingCode::parse(shown.toLower()).body(), code.body());
        // replace and remove change the string in place, so each variant works on its own copy of
        // the shown code.
        QString spaced = shown;
        EXPECT_EQ(PairingCode::parse(spaced.replace(QLatin1Char('-'), QLatin1Char(' '))).body(), code.body());
        QString run = shown;
        EXPECT_EQ(PairingCode::parse(run.remove(QLatin1Char('-'))).body(), code.body());
    }
}

TEST(PairingCode, RefusesMistypedCodes)
{
    const QString good = QStringLiteral("260RK4CSM6MV3EE1KV9J");
    ASSERT_EQ(PairingCode::parse(good).body(), kBody);
    // Any one body symbol typed wrong (past the version) is caught by the checksum.
    for (int pos = 1; pos < 18; ++pos) {
        QString typo = good;
        typo[pos] = typo[pos] == QLatin1Char('7') ? QLatin1Char('8') : QLatin1Char('7');
        EXPECT_EQ(parseError(typo), PairingCodeError::checksum) << typo.toStdString();
    }
    QString wrongCheck = good;
    wrongCheck[19] = QLatin1Char('K');
    // The version is changed to 3 and the checksum computed anew, so the version is the only thing
    // wrong. With the old checksum the case would not single out the version error.
    const QString v3Body = QStringLiteral("3") + kBody.mid(1);
    struct Case {
        QString text;
        std::optional<PairingCodeError> error;
    };
    // A code must have 20 symbols, so 19, 21 and none are format errors, as are U and the
    // asterisk. The typed o in the accepted case is read as the digit 0, and mixed case does no
    // harm.
    const Case cases[] = {
        {wrongCheck, PairingCodeError::checksum},
        {v3Body + PairingCrypto::codeChecksum(v3Body), PairingCodeError::version},
        {good.left(19), PairingCodeError::format},
        {good + QLatin1Char('0'), PairingCodeError::format},
        {QStringLiteral("260RK4CSM6MV3EE1KVUJ"), PairingCodeError::format},
        {QStringLiteral("260RK4CSM6MV3EE1KV9*"), PairingCodeError::format},
        {QStringLiteral("26oR-k4cs-m6mv-3ee1-kv9j"), std::nullopt},
        {QString(), PairingCodeError::format},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.text), c.error) << c.text.toStdString();
    EXPECT_EQ(PairingCodeException(PairingCodeError::version).message(),
              QStringLiteral("PairingCodeException(PairingCodeError.version)"));
}
