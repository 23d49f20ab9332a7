#pragma once

#include "platform/folder_check.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace vemba {

// The folder and file pickers of the settings window. Each pick answers once through
// `done`: the chosen path, or nothing when the user cancelled or the picker failed (a
// failing picker counts as a cancelled pick). `done` may run before the call returns.
class FileChooser {
  public:
    using Answer = std::function<void(const std::optional<QString>& path)>;

    virtual ~FileChooser() = default;
    // A folder the app will read from or write into (`use`); one it cannot use that way
    // is refused with its reason before the pick ends.
    virtual void chooseFolder(const QString& title, const QString& startDir, FolderUse use, Answer done) = 0;
    // One existing file whose name ends with "." + `extension`.
    virtual void chooseFile(const QString& title, const QString& startDir, const QString& extension,
                            Answer done) = 0;
};

// Answers each pick from a list given beforehand (nothing once it is used up) and
// records what was asked: for tests and the screenshots.
class FakeFileChooser : public FileChooser {
  public:
    struct Asked {
        bool folder = true;
        QString title;
        QString startDir;
        QString extension;
        FolderUse use = FolderUse::write;
    };

    QList<std::optional<QString>> answers;
    QList<Asked> asked;

    void chooseFolder(const QString& title, const QString& startDir, FolderUse use, Answer done) override
    {
        asked << Asked{true, title, startDir, {}, use};
        done(next());
    }
    void chooseFile(const QString& title, const QString& startDir, const QString& extension, Answer done) override
    {
        asked << Asked{false, title, startDir, extension};
        done(next());
    }

  private:
    std::optional<QString> next() { return answers.isEmpty() ? std::nullopt : answers.takeFirst(); }
};

} // namespace vemba
