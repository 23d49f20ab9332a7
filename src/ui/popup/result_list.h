#pragma once

#include "core/clock.h"
#include "ui/popup/row_layout.h"
#include "ui/popup/thumbnail_cache.h"

#include <QAbstractItemDelegate>
#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

namespace vemba::popup {

// What one result row shows besides the popup-wide state: the representative item and
// what the repository says about it.
struct RowData {
    Vemba item;
    QStringList dupDevices;
    RowSync sync = RowSync::synced;
    std::optional<double> uploadFraction;
    std::optional<QString> imagePath;
    bool analyzing = false;
    bool hasDownload = false;
    bool hasSyncIssue = false;
};

// The rows of the result list, plus a trailing load-more entry in the full list while
// more results exist, and the popup-wide state the rows are drawn with.
class ResultListModel final : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { ItemUidRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Replaces the rows. The same items in the same order only repaint; anything else
    // resets the list.
    void setRows(QList<RowData> rows);
    int resultCount() const { return int(m_rows.size()); }
    const RowData& row(int i) const { return m_rows[i]; }
    bool isLoadMore(int i) const { return !m_mini && m_hasMore && i == m_rows.size(); }

    void setMini(bool mini);
    bool mini() const { return m_mini; }
    void setCursor(int cursor);
    int cursor() const { return m_cursor; }
    void setMultiSelected(QSet<QString> uids);
    bool multiSelected(const QString& uid) const { return m_multi.contains(uid); }
    void setLoadMore(bool hasMore, int total);
    bool hasMore() const { return m_hasMore; }
    int total() const { return m_total; }
    void setNow(qint64 now) { m_now = now; }
    // A new time for the ages: the rows repaint when it changed.
    void refreshNow(qint64 now);
    qint64 now() const { return m_now; }
    void setProvisionalTags(QSet<QString> tags) { m_provisional = std::move(tags); }
    void setMiniEdit(bool hasEdit) { m_miniEdit = hasEdit; }

    RowInput inputFor(int i, bool hovered) const;
    MiniRowInput miniInputFor(int i, bool hovered) const;

  signals:
    void looksChanged();

  private:
    QList<RowData> m_rows;
    bool m_mini = false;
    int m_cursor = 0;
    QSet<QString> m_multi;
    bool m_hasMore = false;
    int m_total = 0;
    qint64 m_now = 0;
    QSet<QString> m_provisional;
    bool m_miniEdit = false;
};

// Paints the rows from their layout: the full row, the mini row and the load-more entry.
class ResultRowDelegate final : public QAbstractItemDelegate {
    Q_OBJECT
  public:
    ResultRowDelegate(ResultListModel& model, ThumbnailCache& thumbs, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The hovered control of the hovered row, drawn with its hover fill.
    void setHoveredHit(RowHit hit, const QRectF& rect) { m_hoverHit = hit, m_hoverRect = rect; }
    void setSpinTurns(qreal turns) { m_spin = turns; }
    void setColorsSource(const QWidget* w) { m_colorsSource = w; }

    void paintFullRow(QPainter& p, const RowLayout& L, const RowInput& in) const;
    void paintMiniRow(QPainter& p, const MiniRowLayout& L, const MiniRowInput& in) const;
    void paintLoadMore(QPainter& p, const QRectF& entry, bool hovered) const;
    void paintThumb(QPainter& p, const QRectF& box, qreal size, qreal radius, const std::optional<QString>& path) const;

  private:
    const VembaColors& colors() const;

    ResultListModel& m_model;
    ThumbnailCache& m_thumbs;
    RowHit m_hoverHit = RowHit::none;
    QRectF m_hoverRect;
    qreal m_spin = 0;
    const QWidget* m_colorsSource = nullptr;
};

// The popup's result list: rows painted by the delegate, one fixed height per row
// (76 full, 30 mini), scrolled by the pixel. Clicks are hit-tested against the same
// layout the delegate paints.
class ResultListView final : public QAbstractScrollArea {
    Q_OBJECT
  public:
    ResultListView(ResultListModel& model, ThumbnailCache& thumbs, QWidget* parent = nullptr);

    ResultRowDelegate& delegate() { return m_delegate; }
    // The clock that pairs clicks into double clicks.
    void setClock(const Clock& clock) { m_clock = &clock; }
    ResultListModel& model() { return m_model; }

    // The scroll position as the cursor arithmetic sees it.
    qreal offset() const;
    qreal maxOffset() const;
    qreal viewportHeight() const;
    void jumpTo(qreal offset);
    qreal contentHeight() const;

    // The entry at a viewport position, or -1.
    int entryAt(const QPointF& pos) const;
    QRectF entryRect(int i) const;
    // The on-screen rectangle of a row's control, for anchoring the menu.
    QRectF globalRect(const QRectF& viewportRect) const;

    // Rows laid out for painting and hit-testing (viewport coordinates).
    RowLayout fullLayout(int i) const;
    MiniRowLayout miniLayout(int i) const;

  signals:
    // A primary click on a row (plain or with modifiers); a second plain click within
    // 500 ms on the same row is doubleTapped instead.
    void tapped(int index, Qt::KeyboardModifiers modifiers);
    void doubleTapped(int index);
    void contextMenu(int index, const QPointF& globalPos);
    void action(int index, RowHit hit, const QRectF& globalRect, const QString& tag);
    void loadMoreClicked();
    // Mini rows: the pointer entered a row that is not the cursor row.
    void hoveredRow(int index);
    void scrolled();
    // A press on a full row moved far enough to start dragging it out.
    void dragRequested(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    void relayout();
    void updateHover(const QPointF& pos);
    RowHitResult hitAt(const QPointF& pos, int* index) const;
    bool anySpinnerVisible() const;
    qreal rowHeight() const;
    qreal topInset() const;

    ResultListModel& m_model;
    ThumbnailCache& m_thumbs;
    ResultRowDelegate m_delegate;
    int m_hoverIndex = -1;
    RowHitResult m_hoverHit;
    int m_pressIndex = -1;
    QPointF m_pressPos;
    RowHitResult m_pressHit;
    QHash<int, RowTapTracker> m_taps;
    const Clock* m_clock;
    QTimer m_spinTimer;
};

} // namespace vemba::popup
