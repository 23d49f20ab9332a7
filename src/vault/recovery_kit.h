#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vemba {

enum class RecoveryKitError { format, checksum };

// Its message says in the user's words what is wrong with the pasted text: the screens show it as is.
class RecoveryKitException : public VembaError {
  public:
    explicit RecoveryKitException(RecoveryKitError error);
    RecoveryKitError error() const { return m_error; }

  private:
    RecoveryKitError m_error;
};

// The printable form of the master key: a marker line, an e-mail line and 14 groups of 4
// Crockford symbols (52 for the key, 4 for a checksum of its SHA-256).
class RecoveryKit {
  public:
    RecoveryKit() = delete;

    struct Parsed {
        QString email; // "" when the text has no e-mail
        QByteArray masterKey;
    };

    static QString fromMk(const QByteArray& masterKey, const QString& email);
    // Forgiving about case, separators, confusable letters and punctuation. Other letters or
    // digits in the text (a saved file's warning line, a title) are passed over only when one
    // line alone is the key with its checksum and no other line is another key; otherwise
    // they fail the checksum. Throws RecoveryKitException.
    static Parsed parse(const QString& text);
    // Whether a copied text is the vault's key and so is never kept: it carries the kit's
    // marker line, whatever follows it; or a line of it spells `vaultKey`, the key this
    // device holds, with or without its checksum; or, on a device that holds no key, it is
    // nothing but a key in the kit's 14 groups with a checksum that passes. Any other text
    // whose letters happen to pass the checksum is the user's, and kept. One pass over the
    // text, whatever its length.
    static bool holdsKey(const QString& text, const std::optional<QByteArray>& vaultKey);
    // The symbol groups of the last non-empty line, not validated.
    static QStringList groups(const QString& kitText);

    static QString checksum(const QByteArray& masterKey);
    static QByteArray checksumBytes(const QByteArray& masterKey);
};

} // namespace vemba
