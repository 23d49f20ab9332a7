#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace vemba {

// Where the app keeps its own files. Every function takes the environment to read
// (the process environment by default) so tests never touch the real one.

// `VEMBA_DATA_DIR` when set and not empty; otherwise "vemba" in the XDG data folder
// (`XDG_DATA_HOME` when absolute, else "~/.local/share"). Creates nothing.
QString appDataPath(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The data folder, created (owner-only, mode 0700) with its parents when missing.
// A missing default folder is first filled by moving the folder "vemba" of an older
// version from the home folder. Answers the path even when it could not be created.
QString appDataDir(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

QString logsPath(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The logs folder, created with its parents when missing.
QString crashLogDir(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The home folder of the environment: `HOME`, or "." when it is not set.
QString homePath(const QProcessEnvironment& env);

} // namespace vemba
