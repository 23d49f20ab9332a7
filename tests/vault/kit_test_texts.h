#pragma once

#include "vault/recovery_kit.h"

#include <QCryptographicHash>
#include <QStringList>

namespace vemba::testing {

// Whether the text's letters and digits, read as a key and its checksum, pass the checksum.
inline bool passesKitChecksum(const QString& text)
{
    try {
        return !RecoveryKit::parse(QStringLiteral("vemba-mk-v1\n") + text).masterKey.isEmpty();
    }
    catch (const RecoveryKitException&) {
        return false;
    }
}

// The SHA-224 digests of 0, 1, 2 ... in hexadecimal, one a line, up to the first whose 56
// hexadecimal digits pass the kit's checksum (about one in 65,536 does); empty when none
// does before two million.
inline QStringList digestsUpToOneThatPasses()
{
    QStringList lines;
    for (int n = 0; n < 2'000'000; ++n) {
        lines << QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha224).toHex());
        if (passesKitChecksum(lines.last()))
            return lines;
    }
    return {};
}

// A kit's line of groups (single blanks between them) with the first symbol of each of
// `groups` (counted from 0) typed wrong.
inline QString withGroupsMistyped(QString line, const QList<int>& groups)
{
    for (const int g : groups) {
        QChar& c = line[g * 5];
        c = c == QLatin1Char('G') ? QLatin1Char('H') : QLatin1Char('G');
    }
    return line;
}

// A sentence whose letters and digits happen to pass the kit's checksum.
inline const QString kSentencePassingKitChecksum =
    QStringLiteral("Dinner with Anna and Greta on Friday at 12:15, table 753, bring the cake.");

} // namespace vemba::testing
