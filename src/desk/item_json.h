#pragma once

#include "core/json.h"
#include "model/vemba.h"

namespace vemba {

// Reads one item object of the shared JSON form (exports, backups, the legacy item
// list). A required key missing or any key of the wrong type throws VembaError; the
// caller counts the entry as failed and goes on. A JSON null counts as absent.
Vemba itemFromJson(const Json& object);

} // namespace vemba
