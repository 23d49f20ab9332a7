/*
 * Encodes a text as a grid of QR modules with libqrencode and paints that grid as a square widget.
 * The constructor encodes once and keeps the result, and both the paint event and render() go
 * through draw(), so the screen and the image show the same picture. When encoding fails, the
 * white card is still drawn, with no modules on it.
 */
#include "ui/widgets/qr_code_view.h"

#include "ui/widgets/paint.h"

#include <QPainter>
#include <qrencode.h>

namespace vemba {

std::optional<QrModules> QrModules::encode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // Byte mode: the text is taken as its UTF-8 bytes, whatever they are.
    QRcode* code =
        QRcode_encodeData(int(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0, QR_ECLEVEL_M);
    if (!code)
        return std::nullopt;
    QrModules out;
    out.size = code->width;
    out.dark.resize(size_t(code->width) * size_t(code->width));
    // Bit 0 of a libqrencode byte is the colour, 1 for dark; the other bits tell the module's role
    // and are masked off.
    for (size_t i = 0; i < out.dark.size(); ++i)
        out.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return out;
}

QrCodeView::QrCodeView(const QString& text, int side, QWidget* parent)
    : QWidget(parent), m_text(text), m_side(side), m_modules(QrModules::encode(text))
{
    setFixedSize(side, side);
}

QImage QrCodeView::render() const
{
    QImage image(m_side, m_side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    draw(p);
    return image;
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    draw(p);
}

void QrCodeView::draw(QPainter& p) const
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF card(0, 0, m_side, m_side);
    fillRounded(p, card, 10, Qt::white);
    if (!m_modules)
        return;
    // A quiet zone of at least two modules on every side, the modules on whole pixels.
    const int quiet = 2;
    const int count = m_modules->size + 2 * quiet;
    // Rounded down to whole pixels: 25 modules in a 200 px view give 200 / 29 = 6 px each, 150 px
    // drawn and an origin of 25.
    const int module = qMax(1, m_side / count);
    const int drawn = module * m_modules->size;
    const int origin = (m_side - drawn) / 2;
    // Smoothing serves the card's round corners only; module edges must stay hard.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < m_modules->size; ++y)
        for (int x = 0; x < m_modules->size; ++x)
            if (m_modules->at(x, y))
                p.fillRect(origin + x * module, origin + y * module, module, module, Qt::black);
}

} // namespace vemba
