#pragma once

#include <QString>

namespace vemba {

enum class PassphraseBand { weak, okay, strong, excellent };
// "PassphraseBand.weak" and so on.
QString passphraseBandName(PassphraseBand band);

// An estimate of a passphrase's entropy and the band it falls in.
struct PassphraseStrength {
    double bits = 0;
    PassphraseBand band = PassphraseBand::weak;
    // The meter's fill: bits / 80, within 0 and 1.
    double fraction() const;
};

// The larger of the word-list and the character-class estimates, rated into a band:
// weak below 40 bits, okay below 60, strong below 80, excellent from 80.
PassphraseStrength estimatePassphrase(const QString& passphrase);
double estimateEntropyBits(const QString& passphrase);
// Length (in UTF-16 code units) times log2 of the pool of the character classes used;
// halved for a single list word or a well-known weak password.
double charClassBits(const QString& passphrase);
// log2(1296) per blank-separated word when every word is on the list, else 0.
double dicewareBits(const QString& passphrase);
// Five list words drawn uniformly by the system's secure random source, joined by blanks.
QString suggestPassphrase();

} // namespace vemba
