#include "ui/settings/qt_file_chooser.h"

#include "ui/widgets/interaction_flags.h"

#include <QDir>
#include <QFileDialog>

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

std::optional<QString> answerOf(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(path);
}

} // namespace

void QtFileChooser::chooseFolder(const QString& title, const QString& startDir, Answer done)
{
    QString path;
    {
        const PickerOpen open(m_owner);
        path = QFileDialog::getExistingDirectory(m_owner, title, startDir.isEmpty() ? QDir::homePath() : startDir);
    }
    done(answerOf(path));
}

void QtFileChooser::chooseFile(const QString& title, const QString& startDir, const QString& extension, Answer done)
{
    QString path;
    {
        const PickerOpen open(m_owner);
        path = QFileDialog::getOpenFileName(m_owner, title, startDir.isEmpty() ? QDir::homePath() : startDir,
                                            QStringLiteral("*.%1").arg(extension));
    }
    // The filter only narrows the list; a typed name may still name another file.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('.') + extension))
        path.clear();
    done(answerOf(path));
}

} // namespace vemba::settings
