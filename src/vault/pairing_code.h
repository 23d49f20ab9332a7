#pragma once

#include "core/error.h"
#include "vault/pairing_crypto.h"

#include <QString>

namespace vemba {

enum class PairingCodeError { format, version, checksum };

// Text form "PairingCodeException(PairingCodeError.<name>)".
class PairingCodeException : public VembaError {
  public:
    explicit PairingCodeException(PairingCodeError error);
    PairingCodeError error() const { return m_error; }

  private:
    PairingCodeError m_error;
};

// The typed pairing code: version "2", 15 random symbols and a 2-symbol account hint
// (the body), shown with a 2-symbol typo checksum as five groups of four.
class PairingCode {
  public:
    static PairingCode mint(const QString& userId);
    // Throws PairingCodeException.
    static PairingCode parse(const QString& typed);

    const QString& body() const { return m_body; }
    QString display() const;
    QString hint() const;
    PairingCrypto::CodeKeys derive() const;

  private:
    explicit PairingCode(QString body) : m_body(std::move(body)) {}
    QString m_body;
};

} // namespace vemba
