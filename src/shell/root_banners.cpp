/*
 * Works out which banners are due and draws them as strips stacked in a column. The specs come
 * from the caller, and setBanners builds one Banner from each. An update replaces the whole set
 * instead of editing strips, so a Banner keeps the spec it was built with.
 */
#include "shell/root_banners.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vemba {

BannerRules BannerRules::of(bool emailUnverified, bool verifyDismissed, bool isDemo, bool demoNudgeDismissed)
{
    // The two pairs are independent: (true, true, true, false) gives verify false and demo true.
    return {emailUnverified && !verifyDismissed, isDemo && !demoNudgeDismissed};
}

Banner::Banner(BannerSpec spec, QWidget* parent) : QWidget(parent), m_spec(std::move(spec))
{
    const VembaColors& c = colorsOf(parent ? parent : this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 6, 8);
    row->setSpacing(0);
    // Reads m_spec, since the parameter was moved from above; the length 1 is needed because a
    // lone char32_t has no terminator.
    auto* icon = new QLabel(QString::fromUcs4(&m_spec.icon, 1), this);
    icon->setFont(iconFont(18));
    QPalette pal = icon->palette();
    pal.setColor(QPalette::WindowText, tokenColor(c.accent));
    icon->setPalette(pal);
    row->addWidget(icon);
    row->addSpacing(10);
    auto* message = new QLabel(m_spec.message, this);
    message->setObjectName(QStringLiteral("bannerMessage"));
    message->setWordWrap(true);
    message->setFont(sansFont(12.5));
    pal = message->palette();
    pal.setColor(QPalette::WindowText, tokenColor(c.text));
    message->setPalette(pal);
    // Stretch 1 hands spare width to the message, keeping the buttons at the right edge.
    row->addWidget(message, 1);
    GhostButtonSpec action;
    action.label = m_spec.action;
    action.height = 28;
    action.fontSize = 13;
    action.style = GhostStyle::active;
    auto* button = new GhostButton(action, m_spec.onAction, this);
    button->setAccessibleName(m_spec.action);
    row->addWidget(button);
    row->addWidget(makeGhostIconButton(0xE1B2, m_spec.onDismiss, 28, 16, QStringLiteral("Dismiss"), false, this));
}

void Banner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), tokenColor(colorsOf(this).card));
}

BannerColumn::BannerColumn(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    hide();
}

void BannerColumn::setBanners(QList<BannerSpec> banners)
{
    for (Banner* banner : std::as_const(m_banners)) {
        // Hiding frees the strip's place in the layout at once. Deletion waits for the event loop,
        // because this call may come from a click on the strip's own button.
        banner->hide();
        banner->deleteLater();
    }
    m_banners.clear();
    for (BannerSpec& spec : banners) {
        auto* banner = new Banner(std::move(spec), this);
        layout()->addWidget(banner);
        m_banners << banner;
    }
    setVisible(!m_banners.isEmpty());
}

} // namespace vemba
