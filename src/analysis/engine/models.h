#pragma once

#include <QString>

namespace mull {

// The models folder: $VEMBA_MULL_HOME/models, else vemba-mull/models under the XDG
// data folder.
QString modelsDir();
// The word-vector file inside the models folder.
QString wordsModelPath();
// The model file that ships with the engine (there is no network to download from).
QString shippedWordsModel();

// "models download": installs the shipped model file into the models folder (through a
// temporary file renamed into place) and checks it. False on any failure.
bool installModels();
// "models prune": deletes model files of earlier engine generations (regular files
// only, never through a link); answers the bytes freed.
qint64 pruneModels();

} // namespace mull
