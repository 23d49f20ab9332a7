#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace vemba {

// Starts a program with an argument list (never through a shell) without waiting
// for it; answers whether it started. Replaceable so tests can watch the calls.
using ProcessLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
ProcessLauncher detachedLauncher();

// Finds a program on a search path (the process PATH when `searchPaths` is empty).
using ProgramFinder = std::function<QString(const QString& name)>;
ProgramFinder pathFinder(const QStringList& searchPaths = {});

// Shows a path in the file manager through xdg-open; errors are ignored.
void revealInFileManager(const QString& path, const ProcessLauncher& launch = detachedLauncher());

// Plays one sound file with the first player present: paplay (PulseAudio),
// pw-play (PipeWire) or aplay (ALSA).
class SoundPlayer {
  public:
    SoundPlayer(QString soundFile, ProgramFinder find = pathFinder(), ProcessLauncher launch = detachedLauncher());
    // True when a player started.
    bool play() const;

  private:
    QString m_file;
    ProgramFinder m_find;
    ProcessLauncher m_launch;
};

// Launch at login through an XDG autostart entry that starts the executable with
// "--autostart".
class XdgAutostart {
  public:
    XdgAutostart(QString desktopFile, QString executable);
    // "autostart/vemba.desktop" in `XDG_CONFIG_HOME` (when absolute), else in "~/.config".
    static QString defaultDesktopFile(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());
    // The Exec value: the executable quoted for the desktop-entry format, then
    // "--autostart". Nothing for a path with control characters, which no entry can hold.
    static std::optional<QString> execValue(const QString& executable);

    // An entry exists and is not switched off (Hidden, or GNOME's enabled key).
    bool isEnabled() const;
    // True when the entry now matches the request; otherwise the cause goes to `why`.
    bool setEnabled(bool enable, QString* why = nullptr);

  private:
    QString m_file;
    QString m_executable;
};

} // namespace vemba
