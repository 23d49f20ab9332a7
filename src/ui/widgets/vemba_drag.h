#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "model/vemba.h"
#include "ui/widgets/interaction_flags.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace vemba {

// What a dragged item hands to the drop target, each produced only when the target
// asks for it: its text, the path of a private copy of its file, its PNG bytes.
struct DragProviders {
    std::function<std::optional<QString>()> text;
    std::function<std::optional<QString>()> filePath;
    std::function<std::optional<QByteArray>()> png;
};

// The representations of one dragged item: text items as UTF-8 plain text, photos as a
// file URL and PNG data, files as a file URL. A representation whose bytes or path are
// unavailable yields nothing.
class VembaDragData final : public QMimeData {
    Q_OBJECT
  public:
    VembaDragData(const Vemba& item, DragProviders providers);
    QStringList formats() const override;
    bool hasFormat(const QString& mime) const override;
    const QString& uid() const { return m_uid; }
    // The name a drop target may give a saved copy, or empty.
    const QString& suggestedName() const { return m_suggestedName; }
    void setSuggestedName(const QString& name) { m_suggestedName = name; }

  protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override;

  private:
    std::optional<QString> path() const;
    Kind m_kind;
    QString m_uid;
    QString m_suggestedName;
    DragProviders m_providers;
    mutable std::optional<std::optional<QString>> m_path;
};

// Secrets never leave by drag.
bool vembaDraggable(const Vemba& item);

// The guard around one drag: while it runs the shell does not hide the popup on focus
// loss, and for a moment after. The flag clears when the drag ends or, should the end
// never be reported, 60 s after it began.
class DragGuard {
  public:
    static constexpr qint64 kGiveUpMs = 60'000;
    DragGuard(Scheduler& scheduler, const Clock& clock, InteractionFlags& flags = InteractionFlags::process());
    void began();
    void ended();

  private:
    Scheduler& m_scheduler;
    const Clock& m_clock;
    InteractionFlags& m_flags;
};

// Runs a copy-only drag of `item` from `source` and answers the drop's action (none
// when cancelled). Nothing here closes the popup or pastes.
Qt::DropAction runVembaDrag(QWidget* source, const Vemba& item, DragProviders providers, const QString& suggestedName,
                            DragGuard& guard);

} // namespace vemba
