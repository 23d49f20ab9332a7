#pragma once

#include "ui/settings/logic/file_chooser.h"

#include <QPointer>
#include <QWidget>

namespace vemba::settings {

// The pickers as Qt's own file dialogs over the settings window. While one is open the
// shell is told a picker holds the focus, so the window is not hidden behind it.
class QtFileChooser final : public FileChooser {
  public:
    explicit QtFileChooser(QWidget* owner) : m_owner(owner) {}

    void chooseFolder(const QString& title, const QString& startDir, Answer done) override;
    void chooseFile(const QString& title, const QString& startDir, const QString& extension, Answer done) override;

  private:
    QPointer<QWidget> m_owner;
};

} // namespace vemba::settings
