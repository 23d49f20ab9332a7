#pragma once

#include "core/error.h"

namespace vemba {

// An item's file or picture is on no device any more: its copy cannot be made, and the
// message says so.
class ItemBytesMissing : public VembaError {
  public:
    using VembaError::VembaError;
};

} // namespace vemba
