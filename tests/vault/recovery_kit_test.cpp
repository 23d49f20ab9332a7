/*
 * Pins down the printed recovery kit from its symbols up to the decision whether a copied text
 * gives the vault key away. The Crockford tests come first, since a kit is a marker line, an
 * optional e-mail line and one line of 14 groups in that alphabet: 52 symbols for the 32-byte key
 * and 4 for its checksum. The kit tests then send keys through fromMk and back through parse, and
 * change the text in between to fix what is forgiven and what is refused. The last test turns to
 * holdsKey, whose answer depends on the text and on the key the device holds. One fixed key and
 * its known line of groups are shared by the kit tests.
 */
#include "kit_test_texts.h"
#include "vault/crockford.h"
#include "vault/crypto_errors.h"
#include "vault/recovery_kit.h"
#include "vault_test_support.h"

#include <gtest/gtest.h>

using namespace vemba;
using namespace vemba::testing;

namespace {

const QByteArray kMk = byteRange(0x80, 32);
// The start can be checked by hand: G, 2, 0, R are 16, 2, 0, 24, so their bits 10000 00010 00000
// 11000 begin with the bytes 80 and 81. Tests below rely on positions in this string: group n
// starts at index 5 * n, and the whole is 69 characters long.
const QString kKitSymbols = QStringLiteral("G20R 50W4 GP38 F249 HA5R S3CE HY89 34MK JJAS D5WR K6D9 Q74X KTFG GBC0");

// parse reports a refusal by throwing, so the kit it would return is dropped here. The optional
// lets a text that was accepted be told apart from both error values.
std::optional<RecoveryKitError> parseError(const QString& text)
{
    return caughtError<RecoveryKitException>([&] { RecoveryKit::parse(text); });
}

} // namespace

TEST(Crockford, EncodesMostSignificantBitFirstWithoutPadding)
{
    EXPECT_EQ(Crockford::encode(QByteArray()), QString());
    // Eight bits fill one symbol and part of a second: 11111 is Z, and the remaining 111 is filled
    // up with zeros to 11100, which is W. No "=" follows.
    EXPECT_EQ(Crockford::encode(hex("ff")), QStringLiteral("ZW"));
    EXPECT_EQ(Crockford::encode(hex("0000")), QStringLiteral("0000"));
    EXPECT_EQ(Crockford::encode(hex("ffff")), QStringLiteral("ZZZG"));
    EXPECT_EQ(Crockford::encode(QByteArray("hello")), QStringLiteral("D1JPRV3F"));
    // 256 bits need 51.2 symbols, so 52, the last one holding a single bit. The 80 bits below
    // divide evenly into 16 symbols.
    EXPECT_EQ(Crockford::encode(byteRange(0, 32)).size(), 52);
    EXPECT_EQ(Crockford::encode(byteRange(0, 10)).size(), 16);
}

TEST(Crockford, DecodesForgivingCaseSeparatorsAndConfusableLetters)
{
    struct Case {
        const char* text;
        const char* bytesHex;
    };
    // Decoding takes whole bytes and drops what is left. "oOiIlL" reads as 0, 0, 1, 1, 1, 1, which
    // is 30 bits: three bytes 00 02 10 and six bits over. Separators may stand anywhere, even
    // between the symbols of one group.
    const Case cases[] = {
        {"D1JPRV3F", "68656c6c6f"},
        {"d1jp-rv3f", "68656c6c6f"},
        {" D1JP\tRV3F\r\n", "68656c6c6f"},
        {"ZZZG", "ffff"},
        {"ZZZZ", "ffff"}, // the four bits after the last byte are dropped unchecked
        {"oOiIlL", "000210"},
        {"001111", "000210"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Crockford::decode(QString::fromUtf8(c.text)), hex(c.bytesHex)) << c.text;
    EXPECT_EQ(Crockford::decode(QStringLiteral("ab-cd")), Crockford::decode(QStringLiteral("ABCD")));

    // The symbol is reported as it stands after folding to upper case: "u" is named as U, and the
    // letter c3 a9 as c3 89. The last entry is one character stored as two UTF-16 units in a
    // QString, so the message has to carry both and not half of it.
    const std::pair<const char*, const char*> refused[] = {{"ABCU", "U"},
                                                           {"abcu", "U"},
                                                           {"AB*C", "*"},
                                                           {"AB\xc3\xa9", "\xc3\x89"},
                                                           {"AB\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}};
    for (const auto& [text, symbol] : refused) {
        // The message is compared as well as the type, so the exception is caught by hand.
        // ADD_FAILURE lets the remaining texts run.
        try {
            Crockford::decode(QString::fromUtf8(text));
            ADD_FAILURE() << "decoded " << text;
        }
        catch (const CryptoFormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("invalid base32 symbol: ") + QString::fromUtf8(symbol)) << text;
        }
    }
}

TEST(Crockford, NormalizesAndRecognisesSymbols)
{
    EXPECT_EQ(Crockford::normalize(QStringLiteral(" ab-il\to\r\nu*")), QStringLiteral("AB110U*"));
    EXPECT_TRUE(Crockford::isSymbol(QStringLiteral("1")));
    EXPECT_TRUE(Crockford::isSymbol(QStringLiteral("Z")));
    EXPECT_FALSE(Crockford::isSymbol(QStringLiteral("I")));
    EXPECT_FALSE(Crockford::isSymbol(QStringLiteral("u")));
    EXPECT_FALSE(Crockford::isSymbol(QStringLiteral("12")));
    EXPECT_FALSE(Crockford::isSymbol(QString()));
}

TEST(Crockford, RoundTripsRandomBytes)
{
    // Sizes 5 and 10 fill their symbols exactly; the others leave bits over. That rest is always
    // shorter than five bits, so it cannot turn into an extra byte on the way back.
    for (int size : {1, 2, 5, 10, 31, 32, 33}) {
        const QByteArray bytes = randomBytes(size);
        EXPECT_EQ(Crockford::decode(Crockford::encode(bytes)), bytes) << size;
    }
}

TEST(RecoveryKit, PrintsAKnownKey)
{
    EXPECT_EQ(RecoveryKit::fromMk(kMk, QStringLiteral("a@b.c")),
              QStringLiteral("vemba-mk-v1\nemail: a@b.c\n") + kKitSymbols + QLatin1Char('\n'));
    // The checksum is taken from the key alone. The kits with and without an e-mail therefore end
    // in the same four symbols, and a changed address is not noticed by it.
    EXPECT_EQ(RecoveryKit::checksum(kMk), QStringLiteral("GBC0"));
    EXPECT_EQ(RecoveryKit::groups(RecoveryKit::fromMk(kMk, QStringLiteral("a@b.c"))), kKitSymbols.split(' '));
    // Without an e-mail there is no e-mail line at all.
    EXPECT_EQ(RecoveryKit::fromMk(kMk, QString()), QStringLiteral("vemba-mk-v1\n") + kKitSymbols + QLatin1Char('\n'));
    EXPECT_EQ(RecoveryKit::groups(RecoveryKit::fromMk(kMk, QString())), kKitSymbols.split(' '));
}

TEST(RecoveryKit, ReadsBackWhatItWrote)
{
    // The empty address is what a kit printed before the account's e-mail is known carries:
    // the blank after "email:" must not reach into the symbol line.
    for (const QString& email : {QStringLiteral("a@b.c"), QString(), QStringLiteral("\u00fc+tag@example.de")}) {
        // The first round uses the fixed key, so part of the test is the same on every run; the
        // other three use random keys.
        for (int i = 0; i < 4; ++i) {
            const QByteArray key = i == 0 ? kMk : randomBytes(32);
            const auto parsed = RecoveryKit::parse(RecoveryKit::fromMk(key, email));
            EXPECT_EQ(parsed.email, email);
            EXPECT_EQ(parsed.masterKey, key);
        }
    }
}

TEST(RecoveryKit, ForgivesHowTheKitWasCopied)
{
    QString spaced = kKitSymbols;
    // remove changes the string it is called on, so from here on spaced is without blanks too and
    // bare is a copy of it: 56 symbols in a row.
    const QString bare = spaced.remove(QLatin1Char(' '));
    QString hyphens = kKitSymbols;
    hyphens.replace(QLatin1Char(' '), QLatin1Char('-'));
    QString lines = kKitSymbols;
    lines.replace(QLatin1Char(' '), QLatin1Char('\n'));
    // The marker and "email:" are found in any case and even on one shared line, and punctuation
    // around them or around the groups is ignored. In the third text the groups stand one to a
    // line, which is accepted because no other words follow the e-mail line.
    const QString texts[] = {
        QStringLiteral("VEMBA-MK-V1\nEMAIL: a@b.c\n") + kKitSymbols,
        QStringLiteral("vemba-mk-v1\nemail:\ta@b.c\n") + hyphens,
        QStringLiteral("  vemba-mk-v1\r\nemail: a@b.c\r\n") + lines + QStringLiteral("\r\n\r\n"),
        QStringLiteral("vemba-mk-v1 email: a@b.c ") + bare.toLower(),
        QStringLiteral("*** vemba-mk-v1 ***\nemail: a@b.c\n(") + kKitSymbols + QStringLiteral(")!"),
    };
    for (const QString& text : texts) {
        try {
            const auto parsed = RecoveryKit::parse(text);
            EXPECT_EQ(parsed.email, QStringLiteral("a@b.c")) << text.toStdString();
            EXPECT_EQ(parsed.masterKey, kMk) << text.toStdString();
        }
        catch (const RecoveryKitException& e) {
            ADD_FAILURE() << e.message().toStdString() << " for " << text.toStdString();
        }
    }
    // O for 0, I or L for 1, in any case.
    const QByteArray key = byteRange(0, 32);
    QString line = RecoveryKit::groups(RecoveryKit::fromMk(key, QString())).join(QLatin1Char(' ')).toLower();
    ASSERT_TRUE(line.contains(QLatin1Char('0')) && line.count(QLatin1Char('1')) >= 2) << line.toStdString();
    line.replace(line.indexOf(QLatin1Char('1')), 1, QLatin1Char('I'));
    line.replace(QLatin1Char('1'), QLatin1Char('l')).replace(QLatin1Char('0'), QLatin1Char('O'));
    EXPECT_EQ(RecoveryKit::parse(QStringLiteral("vemba-mk-v1\nemail: \n") + line).masterKey, key);

    // No e-mail line at all.
    const auto parsed = RecoveryKit::parse(QStringLiteral("vemba-mk-v1\n") + kKitSymbols);
    EXPECT_EQ(parsed.email, QString());
    EXPECT_EQ(parsed.masterKey, kMk);
}

TEST(RecoveryKit, DroppedBitsOfTheLastSymbolsDoNotMatter)
{
    // The 52nd key symbol carries one key bit (1 here: G) and four dropped bits; the last
    // checksum symbol carries one checksum bit (0 here: 0) and four dropped bits.
    QString symbols = kKitSymbols;
    // G is 10000 and Z is 11111, with the same top bit; 0 is 00000 and F is 01111, again the same.
    // Both the key and the checksum are thus read unchanged.
    symbols.replace(QStringLiteral("KTFG GBC0"), QStringLiteral("KTFZ GBCF"));
    EXPECT_EQ(RecoveryKit::parse(QStringLiteral("vemba-mk-v1\n") + symbols).masterKey, kMk);
    symbols = kKitSymbols;
    // 0 has a top bit of 0 where G has 1, so the key's last byte turns from 9f into 9e and the
    // checksum no longer fits.
    symbols.replace(QStringLiteral("KTFG"), QStringLiteral("KTF0")); // the key bit itself
    EXPECT_EQ(parseError(QStringLiteral("vemba-mk-v1\n") + symbols), RecoveryKitError::checksum);
}

TEST(RecoveryKit, RefusesWhatIsNotExactlyTheKit)
{
    const QString kit = RecoveryKit::fromMk(kMk, QStringLiteral("a@b.c"));
    QString oneWrong = kit;
    // 8 and 9 differ in one bit, and at this place that is a bit of the key.
    oneWrong.replace(QStringLiteral("GP38"), QStringLiteral("GP39"));
    QString withU = kit;
    withU.replace(QStringLiteral("GP38"), QStringLiteral("GPU8"));
    struct Case {
        QString text;
        RecoveryKitError error;
    };
    // format means that the marker of this version was not found. With the marker there, whatever
    // keeps the groups from giving a key is reported as checksum: a wrong symbol, a U that is no
    // symbol, a missing last symbol, or no groups at all. A bad symbol must not escape from parse
    // as the decoder's own exception.
    const Case cases[] = {
        {kKitSymbols, RecoveryKitError::format},
        {QStringLiteral("vemba-mk-v2\n") + kKitSymbols, RecoveryKitError::format},
        {QString(), RecoveryKitError::format},
        // Other words on the line of groups are not passed over.
        {QStringLiteral("vemba-mk-v1\nemail: a@b.c\nkey ") + kKitSymbols, RecoveryKitError::checksum},
        {QStringLiteral("My recovery kit\n") + oneWrong, RecoveryKitError::checksum},
        {oneWrong, RecoveryKitError::checksum},
        {withU, RecoveryKitError::checksum},
        {kit.left(kit.size() - 2), RecoveryKitError::checksum},
        {QStringLiteral("vemba-mk-v1\nemail: a@b.c\n"), RecoveryKitError::checksum},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.text), c.error) << c.text.toStdString();
    // What reaches the screen is said in the user's words, never as the exception's name.
    for (const RecoveryKitError error : {RecoveryKitError::format, RecoveryKitError::checksum}) {
        const QString shown = RecoveryKitException(error).message();
        EXPECT_FALSE(shown.contains(QStringLiteral("Exception")) || shown.contains(QStringLiteral("RecoveryKitError")))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("recovery kit"))) << shown.toStdString();
    }
    // The two errors need different texts, so that the user can tell a text that is no kit from a
    // kit with a typing error.
    EXPECT_NE(RecoveryKitException(RecoveryKitError::format).message(),
              RecoveryKitException(RecoveryKitError::checksum).message());
}

TEST(RecoveryKit, ASavedKitFileIsReadWhenItsLineOfGroupsIsFoundUnambiguously)
{
    const QString warning =
        QStringLiteral("This code IS your vault key. Anyone with it can read your vault. Store it offline.\n\n");
    const QString kit = RecoveryKit::fromMk(kMk, QStringLiteral("a@b.c"));
    const QByteArray otherKey = byteRange(0x10, 32);
    const QString otherLine = RecoveryKit::groups(RecoveryKit::fromMk(otherKey, QString())).join(QLatin1Char(' '));
    struct Case {
        QString text;
        std::optional<QByteArray> key; // nothing: refused with checksum
    };
    // With other words around it, the key must come from one whole line of groups. The same line
    // twice names one key and is accepted; two valid lines with different keys are refused, since
    // choosing one could hand back the wrong key. The split in the last text falls after six
    // groups, and unlike the bare kit with one group to a line, it stands below a sentence whose
    // letters could be taken for symbols.
    const Case cases[] = {
        {warning + kit, kMk},                                          // the saved file, whole
        {warning + RecoveryKit::fromMk(kMk, QString()), kMk},          // and one without an e-mail
        {QStringLiteral("My recovery kit\n") + kit, kMk},             // a title above it
        {kit + QStringLiteral("Keep this safe.\n"), kMk},             // a note under it
        {warning + kit + kKitSymbols + QLatin1Char('\n'), kMk},       // the line twice
        {warning + kit + otherLine + QLatin1Char('\n'), std::nullopt}, // two different keys
        {warning + QStringLiteral("vemba-mk-v1\n") + kKitSymbols.left(30) + QLatin1Char('\n') +
             kKitSymbols.mid(30),
         std::nullopt}, // the groups split over lines beside other words
    };
    for (const Case& c : cases) {
        if (c.key) {
            try {
                EXPECT_EQ(RecoveryKit::parse(c.text).masterKey, *c.key) << c.text.toStdString();
            }
            catch (const RecoveryKitException& e) {
                ADD_FAILURE() << e.message().toStdString() << " for " << c.text.toStdString();
            }
        }
        else {
            EXPECT_EQ(parseError(c.text), RecoveryKitError::checksum) << c.text.toStdString();
        }
    }
    // The address is still found when the warning stands above the marker.
    EXPECT_EQ(RecoveryKit::parse(warning + kit).email, QStringLiteral("a@b.c"));
}

TEST(RecoveryKit, GroupsComeFromTheLastNonEmptyLine)
{
    // groups only splits a line at blanks and tabs. It checks neither the marker nor the alphabet
    // nor the number of groups, so its result is no proof of a valid kit. Lines made of blanks
    // count as empty.
    EXPECT_EQ(RecoveryKit::groups(QStringLiteral("vemba-mk-v1\nemail: x\n  AB  CD\tEF \n\n \n")),
              (QStringList{"AB", "CD", "EF"}));
    EXPECT_TRUE(RecoveryKit::groups(QString()).isEmpty());
    EXPECT_TRUE(RecoveryKit::groups(QStringLiteral(" \n\t\n")).isEmpty());
}

TEST(RecoveryKit, ACopyIsWithheldWhenItIsTheKitOrSpellsTheKeyThisDeviceHolds)
{
    const QString kit = RecoveryKit::fromMk(kMk, QStringLiteral("a@b.c"));
    // One symbol of the key changed: the checksum no longer passes, yet the rest of the key is there.
    QString mistyped = kKitSymbols;
    // The condition makes sure the symbol changes whatever the key begins with. Here G becomes H,
    // 10000 to 10001, which is a changed key bit.
    mistyped[0] = mistyped[0] == QLatin1Char('G') ? QLatin1Char('H') : QLatin1Char('G');
    QString badChecksum = kKitSymbols;
    // The first symbol of the last group: the last one's low bits are dropped unread.
    QChar& checkSymbol = badChecksum[badChecksum.size() - 4];
    // checkSymbol is a reference into badChecksum, so the assignment changes the string itself.
    checkSymbol = checkSymbol == QLatin1Char('G') ? QLatin1Char('H') : QLatin1Char('G');
    ASSERT_FALSE(passesKitChecksum(badChecksum));
    const QString otherLine = RecoveryKit::groups(RecoveryKit::fromMk(byteRange(0x10, 32), QString())).join(u' ');
    const QString sentence = kSentencePassingKitChecksum;
    // The checksum has 16 bits, so ordinary text can pass it by chance, about once in 65,536
    // tries. The sentence and the digests are such accidents, and the table expects them not to be
    // withheld.
    ASSERT_TRUE(passesKitChecksum(sentence));
    const QStringList digests = digestsUpToOneThatPasses();
    // The table calls last() on the list, which must not be done on an empty one, so the test has
    // to stop here.
    ASSERT_FALSE(digests.isEmpty());
    const QString filler = QStringLiteral("a line of an ordinary long text, repeated many times over\n").repeated(200);
    // The second symbols of groups 8 and 2 typed twice.
    QString doubled = kKitSymbols;
    // The insert at the higher index comes first. Done the other way round, the first insert would
    // move the symbol meant at 41 on to 42.
    doubled.insert(41, doubled[41]).insert(11, doubled[11]);
    struct Case {
        const char* name;
        QString text;
        bool withoutKey; // withheld on a device that holds no vault key
        bool withKey;    // withheld where kMk is the vault key
    };
    // Without a key, a text is withheld if the marker has a line to itself or if the text is just
    // a line of groups with a valid checksum. With the key, near copies count too, in any spacing
    // or case and within longer text. The limit lies between two damaged groups, still withheld,
    // and three, let through; a symbol left out or typed twice counts as such damage. The 7 * 5 +
    // 1 removes the second symbol of group 7, counted from 0.
    const Case cases[] = {
        {"the kit", kit, true, true},
        {"the kit of another vault", RecoveryKit::fromMk(byteRange(0x10, 32), QString()), true, true},
        {"the line of groups alone", kKitSymbols, true, true},
        {"the line of groups with a line break", kKitSymbols + QStringLiteral("\r\n"), true, true},
        {"another vault's line of groups", otherLine, true, false},
        {"a mistyped kit", QStringLiteral("vemba-mk-v1\nemail: a@b.c\n") + mistyped, true, true},
        {"the marker alone", QStringLiteral("vemba-mk-v1"), true, true},
        {"a kit with its marker in capitals and no groups", QStringLiteral("  VEMBA-MK-V1 \nemail: a@b.c\n"), true,
         true},
        {"the line of groups with its checksum mistyped", badChecksum, false, true},
        {"the line of groups with a U typed in its checksum",
         kKitSymbols.left(kKitSymbols.size() - 4) + u'U' + kKitSymbols.right(3), false, true},
        {"the key without its checksum", kKitSymbols.left(kKitSymbols.size() - 5), false, true},
        {"the groups typed in lower case with hyphens", kKitSymbols.toLower().replace(u' ', u'-'), false, true},
        {"a note with the line of groups in it", QStringLiteral("Vault key:\n") + kKitSymbols + QStringLiteral("\nbye"),
         false, true},
        {"the line of groups in a long text", filler + kKitSymbols + QLatin1Char('\n') + filler, false, true},
        {"a mistyped line of groups", mistyped, false, true},
        {"the line of groups with two groups mistyped", withGroupsMistyped(kKitSymbols, {3, 9}), false, true},
        {"the line of groups with three groups mistyped", withGroupsMistyped(kKitSymbols, {3, 9, 12}), false, false},
        {"the line of groups run together with two groups mistyped",
         withGroupsMistyped(kKitSymbols, {0, 13}).remove(u' '), false, true},
        {"the key without its checksum with two groups mistyped",
         withGroupsMistyped(kKitSymbols.left(kKitSymbols.size() - 5), {1, 12}), false, true},
        {"the line of groups with a symbol left out of one group and another mistyped",
         withGroupsMistyped(kKitSymbols, {2}).remove(7 * 5 + 1, 1), false, true},
        {"the line of groups with a symbol typed twice in two groups", doubled, false, true},
        {"a sentence whose letters pass the checksum", sentence, false, false},
        {"a digest whose digits pass the checksum", digests.last(), false, false},
        {"digests, one a line, one passing the checksum", digests.join(u'\n'), false, false},
        {"the marker within a line of words", QStringLiteral("The kit starts with vemba-mk-v1 on a line."), false,
         false},
        {"the groups split over two lines", kKitSymbols.left(30) + QLatin1Char('\n') + kKitSymbols.mid(30), false,
         false},
        {"an ordinary long text", filler, false, false},
        {"an empty text", QString(), false, false},
    };
    for (const Case& c : cases) {
        // Both calls get the same text, so a row shows what knowing the key changes. Another
        // vault's bare line of groups is withheld only here; with kMk known it is seen not to be
        // this key, while a marked kit of that vault stays withheld.
        EXPECT_EQ(RecoveryKit::holdsKey(c.text, std::nullopt), c.withoutKey) << c.name << ", without a vault key";
        EXPECT_EQ(RecoveryKit::holdsKey(c.text, kMk), c.withKey) << c.name << ", with the vault key";
    }
}
