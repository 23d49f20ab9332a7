#pragma once

#include "core/error.h"

namespace vemba {

// A sealed value or key record that is malformed (a missing field, bad base64, a value
// shorter than its tag). A wrong key is never reported this way: opening answers nothing.
class CryptoFormatError : public VembaError {
  public:
    explicit CryptoFormatError(const QString& message) : VembaError(message) {}
};

// A caller handed over a value the operation cannot work with (a short salt, a key of the
// wrong length).
class CryptoArgumentError : public VembaError {
  public:
    explicit CryptoArgumentError(const QString& message) : VembaError(message) {}
};

} // namespace vemba
