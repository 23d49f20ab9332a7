#pragma once

#include "model/vemba_repo.h"
#include "ui/widgets/controls.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

namespace vemba::popup {

// What the header's sync chip shows: an upload in flight first, then a running sync,
// then a failure that came with an answer (`failing`: the server or the account service
// answered with an error, so neither "Offline" nor a count of waiting items says why
// nothing goes through), then the sync state.
struct SyncChipLook {
    enum class Mark { ring, dot, retry, offline };
    enum class Tone { accent, muted, warning };
    Mark mark = Mark::dot;
    QString text;
    std::optional<double> ring; // the ring's value; none spins
    Tone tone = Tone::muted;
    bool operator==(const SyncChipLook&) const = default;
};
SyncChipLook syncChipLook(const SyncState& state, bool busy, std::optional<double> uploading, bool failing = false);

// The chip's hover text while sync is on.
QString lastSyncLabel(const std::optional<QDateTime>& lastSyncedAt, qint64 nowSecs);
// The same, under why sync does not go through when it does not.
QString syncChipHover(const std::optional<QString>& failure, const std::optional<QDateTime>& lastSyncedAt,
                      qint64 nowSecs);
// How a refusal reads, by the server's status.
QString refusalTitle(int status);
std::optional<QString> refusalDetail(int status);
// "refused just now", "refused 5m ago", "refused <date>".
QString refusedAgo(qint64 rejectedAt, qint64 nowSecs);

class SyncChip : public Hoverable {
  public:
    explicit SyncChip(QWidget* parent = nullptr);
    void setLook(const SyncChipLook& look, const QString& hoverText, std::function<void()> onTap);
    const SyncChipLook& look() const { return m_look; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void onHoverChanged() override;

  private:
    SyncChipLook m_look;
    QString m_hoverText;
    QTimer m_spin;
    qreal m_turns = 0;
};

// The sheet of refused items in the dialog overlay: each with its reason and a Retry,
// and "Retry all". It reads the repository again at each rebuild.
class SyncIssuesSheet : public QWidget {
  public:
    SyncIssuesSheet(VembaRepo& repo, qint64 nowSecs, std::function<void()> onClose, std::function<void(int)> onRetryAll,
                    QWidget* parent = nullptr);
    void rebuild();
    int listed() const { return m_listed; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    VembaRepo& m_repo;
    qint64 m_now;
    std::function<void()> m_onClose;
    std::function<void(int)> m_onRetryAll;
    QWidget* m_body = nullptr;
    int m_listed = 0;
};

// The small popover of one refused item, opened from its row's sync badge.
class SyncInfoPopover : public QWidget {
  public:
    SyncInfoPopover(const ItemRejection& rejection, qint64 nowSecs, std::function<void()> onRetry,
                    QWidget* parent = nullptr);
    // Its estimated height: taller when the refusal has a detail line.
    static int estimatedHeight(int status) { return refusalDetail(status) ? 116 : 96; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vemba::popup
