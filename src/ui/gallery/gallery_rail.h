#pragma once

#include "ui/gallery/gallery_surface.h"
#include "ui/widgets/controls.h"

#include <QList>
#include <QWidget>
#include <functional>

namespace vemba::gallery {

// One entry of the rail: its label, accent and heavier on the selection colour when
// selected, else secondary text without a background.
class RailItem : public Hoverable {
    Q_OBJECT
  public:
    RailItem(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
    const QString& label() const { return m_label; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_label;
    bool m_selected;
};

// The rail's palette switch: an icon and "Dark theme" or "Light theme".
class ThemeSwitch : public Hoverable {
    Q_OBJECT
  public:
    ThemeSwitch(bool dark, std::function<void()> onTap, QWidget* parent = nullptr);
    QString text() const;
    void setDark(bool dark);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool m_dark;
};

// The gallery's left rail: the brand, one entry per surface and the palette switch.
class Rail : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 230;

    Rail(GallerySurface current, bool dark, std::function<void(GallerySurface)> onSelect,
         std::function<void()> onToggleTheme, QWidget* parent = nullptr);
    void setCurrent(GallerySurface current, bool dark);
    const QList<RailItem*>& items() const { return m_items; }
    ThemeSwitch* themeSwitch() const { return m_switch; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<RailItem*> m_items;
    ThemeSwitch* m_switch;
};

} // namespace vemba::gallery
