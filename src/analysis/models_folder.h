#pragma once

#include <QString>

namespace vemba::models_folder {

// The engine's models on disk: their size, and their removal on request. Nothing here
// follows a symbolic link, so neither a size nor a removal ever reaches outside the
// folder the engine reported.

// Bytes of the models in the folder: what removeContents would delete (the user's rule
// files and links left out); 0 when it does not exist. An entry whose size cannot be
// read is left out; an error of the listing ends the sum.
qint64 modelBytes(const QString& dir);

// Whether a removal may touch the folder: an absolute, existing folder (not a link)
// named "models" inside a folder named "vemba-mull"; with `homeOverride` (the engine's
// home set in the environment) the parent's name is not checked.
bool removable(const QString& dir, bool homeOverride);

// Deletes every file and folder directly in the folder except the user's rule files
// ("user-rules.json", "taxonomy.json"); links and other entries stay. Answers the bytes
// freed.
qint64 removeContents(const QString& dir);

} // namespace vemba::models_folder
