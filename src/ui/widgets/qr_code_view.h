#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <optional>

namespace vemba {

// The modules of a QR code for a text (dark = true), row by row; nothing when the text
// does not fit in any code.
struct QrModules {
    int size = 0;
    std::vector<bool> dark;

    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
    static std::optional<QrModules> encode(const QString& text);
};

// A text drawn as a square QR code of a given size: dark modules on a white rounded card,
// in both palettes, so any camera can read it.
class QrCodeView : public QWidget {
  public:
    QrCodeView(const QString& text, int side, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    bool encoded() const { return m_modules.has_value(); }
    QSize sizeHint() const override { return QSize(m_side, m_side); }
    // The code as drawn, for checks and screenshots.
    QImage render() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void draw(QPainter& p) const;

    QString m_text;
    int m_side;
    std::optional<QrModules> m_modules;
};

} // namespace vemba
