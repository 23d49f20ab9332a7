#pragma once

#include "model/vemba.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>

namespace vemba::popup {

// The popup's dialog layer: a 60 % black scrim over the whole card with the one dialog
// centred 18 px from every edge. A click on the scrim outside the dialog asks to close
// it; clicks inside the dialog stay with it.
class DialogHost : public QWidget {
  public:
    explicit DialogHost(std::function<void()> onScrimTap, QWidget* parent = nullptr);

    // Shows `dialog` (owned from now on), replacing any other; none clears the layer.
    void setDialog(QWidget* dialog);
    QWidget* dialog() const { return m_dialog; }
    QRect dialogGeometry() const;
    void relayout();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QPointer<QWidget> m_dialog;
    std::function<void()> m_onScrimTap;
    bool m_pressedOutside = false;
};

// One entry of the row menu.
struct MenuEntry {
    QString label;
    char32_t icon = 0;
    bool submenu = false;
    bool danger = false; // tinted in the danger text colour
    std::function<void()> action;
};

// The row menu's layer: it covers the whole popup, draws the menu box at its place and
// closes on any click that no entry takes (a secondary click anywhere too).
class RowMenuLayer : public QWidget {
  public:
    RowMenuLayer(std::function<void()> onDismiss, QWidget* parent = nullptr);

    // `anchor` is in layer coordinates; the header ("COPY AS") is drawn when not empty.
    void open(const QRectF& anchor, bool atPointer, QString header, QList<MenuEntry> entries);
    void close();
    QRectF menuRect() const { return m_rect; }
    const QList<MenuEntry>& entries() const { return m_entries; }
    QRectF entryRect(int i) const;

    // The menu's box for a layer of `size` (the rules are the menu's geometry).
    static QRectF place(const QRectF& anchor, bool atPointer, int entryCount, bool withHeader, const QSizeF& size);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    int entryAt(const QPointF& pos) const;

    std::function<void()> m_onDismiss;
    QRectF m_rect;
    QString m_header;
    QList<MenuEntry> m_entries;
    int m_hover = -1;
    int m_pressed = -1;
};

} // namespace vemba::popup
