#pragma once

#include "ui/settings/logic/file_chooser.h"

#include <QPointer>
#include <QWidget>

namespace vemba::settings {

// The pickers as the app's file dialogs (Qt's own, which refuse what the app cannot use)
// over the settings window. While one is open the shell is told a picker holds the
// focus, so the window is not hidden behind it.
class QtFileChooser final : public FileChooser {
  public:
    explicit QtFileChooser(QWidget* owner) : m_owner(owner) {}

    void chooseFolder(const QString& title, const QString& startDir, FolderUse use, Answer done) override;
    void chooseFile(const QString& title, const QString& startDir, const QString& extension, Answer done) override;

  private:
    QPointer<QWidget> m_owner;
};

} // namespace vemba::settings
