#include "ui/settings/qt_file_chooser.h"

#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/interaction_flags.h"

#include <QDir>

namespace vemba::settings {

namespace {

// The flag clears and the window comes back on every way out of the dialog.
class PickerOpen {
  public:
    explicit PickerOpen(QWidget* owner) : m_owner(owner) { InteractionFlags::process().filePickerOpen = true; }
    ~PickerOpen()
    {
        InteractionFlags::process().filePickerOpen = false;
        if (m_owner && m_owner->window()) {
            m_owner->window()->raise();
            m_owner->window()->activateWindow();
        }
    }

  private:
    QPointer<QWidget> m_owner;
};

} // namespace

void QtFileChooser::chooseFolder(const QString& title, const QString& startDir, FolderUse use, Answer done)
{
    std::optional<QString> path;
    {
        const PickerOpen open(m_owner);
        path = pickFolder(m_owner, title, startDir, use);
    }
    done(path);
}

void QtFileChooser::chooseFile(const QString& title, const QString& startDir, const QString& extension, Answer done)
{
    std::optional<QString> path;
    {
        const PickerOpen open(m_owner);
        path = pickFile(m_owner, title, startDir, QStringLiteral("*.%1").arg(extension));
    }
    // The filter only narrows the list; a typed name may still name another file.
    if (path && !path->endsWith(QLatin1Char('.') + extension))
        path.reset();
    done(path);
}

} // namespace vemba::settings
