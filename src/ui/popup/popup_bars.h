#pragma once

#include "model/query_types.h"
#include "ui/popup/logic/popup_chrome_rules.h"
#include "ui/widgets/controls.h"

#include <QList>
#include <QMap>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>

namespace vemba::popup {

// One-line banners between the header and the search field: capture paused, browsing
// locally (connect), and items of a previous account (merge offer).
class PopupBanner : public Hoverable {
  public:
    enum class Kind { paused, connect, mergeOffer };
    PopupBanner(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return m_kind; }
    // The paused banner's text and Resume (none hides the button); the others' text.
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setAction(std::function<void()> action);
    GhostButton* resumeButton() const { return m_resume; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString pillLabel() const;
    Kind m_kind;
    QString m_text;
    GhostButton* m_resume = nullptr;
};

// The collections strip: one chip per present collection with its count, scrolled
// sideways (a vertical wheel turn scrolls it too), faded out at both ends.
class CollectionsStrip : public QWidget {
  public:
    explicit CollectionsStrip(std::function<void(const QString& tag)> onTap, QWidget* parent = nullptr);
    void setCollections(QList<Collection> present, QMap<QString, int> counts);
    const QList<Collection>& shown() const { return m_present; }
    const QMap<QString, int>& counts() const { return m_counts; }
    qreal offset() const { return m_offset; }
    qreal maxOffset() const;
    // The chip of entry i in widget coordinates (scroll applied).
    QRectF chipRect(int i) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    qreal chipWidth(int i) const;
    int chipAt(const QPointF& pos) const;
    void scrollTo(qreal offset);

    std::function<void(const QString&)> m_onTap;
    QList<Collection> m_present;
    QMap<QString, int> m_counts;
    qreal m_offset = 0;
    int m_hover = -1;
    int m_pressed = -1;
    qreal m_pressX = 0;
    qreal m_pressOffset = 0;
    bool m_dragging = false;
};

// The active filters: the date chip, one chip per tag filter and "Clear" with two or
// more tags; wrapped onto lines that start at the left edge.
class ActiveFiltersStrip : public QWidget {
  public:
    struct Callbacks {
        std::function<void()> clearDate;
        std::function<void(const QString&)> toggleTag;
        std::function<void()> clearTags;
    };
    explicit ActiveFiltersStrip(Callbacks callbacks, QWidget* parent = nullptr);
    void setFilters(const QString& dateLabel, const QStringList& tags);
    // What the strip shows, in order ("date:<label>", "#tag", "Clear").
    QStringList entries() const;
    QWidget* entryWidget(int i) const { return m_chips.value(i); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    int place(int width, bool apply) const;
    Callbacks m_callbacks;
    QList<Hoverable*> m_chips;
    QStringList m_entries;
};

// The bulk bar over the result list while items are selected.
class BulkBar : public QWidget {
  public:
    struct Callbacks {
        std::function<void()> copy, keep, tag, remove, clear, cycleSeparator, combine;
    };
    BulkBar(Callbacks callbacks, QWidget* parent = nullptr);
    // Combine and its separator chip stand on a line of their own below the other
    // buttons: the seven do not fit one line of the popup at any of its widths.
    static constexpr int kSecondLine = 26 + 6;
    // The height of the bar's first line, which is the bar's whole height without Combine.
    void setLineHeight(int height);
    // The height the bar takes with or without Combine.
    int heightFor(bool combine) const { return m_lineHeight + (combine ? kSecondLine : 0); }
    // The count and whether Combine (with its separator chip) is offered.
    void setState(int count, bool combine, const QString& separator);
    QList<GhostButton*> buttons() const { return m_buttons; }
    // The button of an action by its word ("Copy" …).
    GhostButton* button(const QString& label) const;
    Hoverable* separatorChip() const { return m_sepChip; }
    QString separatorLabel() const { return m_sepLabel; }
    int count() const { return m_count; }
    // The part of the bar the buttons show in, in the bar's coordinates.
    QRect stripArea() const { return m_scroll->geometry(); }
    // Where Combine and its chip stand, in the bar's coordinates; empty without them.
    QRect secondLineArea() const { return m_second->isVisibleTo(this) ? m_second->geometry() : QRect(); }
    // The arrows over the strip's ends, shown while buttons lie past that end; a click
    // scrolls them into view.
    Hoverable* scrollHint(bool towardsStart) const { return towardsStart ? m_back : m_forth; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void scrollToEnd();
    void scrollBy(int dx);
    void updateHints();
    int m_count = 0;
    int m_lineHeight = 7 + 26 + 7 + 1;
    QString m_sepLabel;
    QScrollArea* m_scroll;
    QWidget* m_strip;
    QWidget* m_second;
    QList<GhostButton*> m_buttons;
    Hoverable* m_sepChip;
    GhostButton* m_combine;
    Hoverable* m_back;
    Hoverable* m_forth;
};

// The help sheet of the "?" keycap: search operators, keys, mouse gestures and the
// global hotkeys.
class HelpSheet : public QWidget {
  public:
    // `enterPastes`: Enter pastes the picked item into the app in front, not only copies it.
    HelpSheet(QList<QPair<QString, QString>> hotkeyHelp, bool enterPastes, std::function<void()> onClose,
              QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The section headings in order.
    QStringList headings() const;
    // What the sheet says the keys do; empty when it does not list them.
    QString describe(const QString& keys) const;
    QScrollArea* body() const { return m_scroll; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QScrollArea* m_scroll;
    QWidget* m_sections;
};

} // namespace vemba::popup
