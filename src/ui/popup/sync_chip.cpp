#include "ui/popup/sync_chip.h"

#include "model/display.h"
#include "theme/tokens.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace vemba::popup {

namespace {

constexpr char32_t kRetry = 0xE145;
constexpr char32_t kOffline = 0xE08D;
constexpr char32_t kWarning = 0xE193;
constexpr char32_t kClose = 0xE1B2;
constexpr qint64 kThreeDays = 259'200;

QColor toneColor(const VembaColors& c, SyncChipLook::Tone tone)
{
    switch (tone) {
    case SyncChipLook::Tone::accent:
        return tokenColor(c.accentMuted);
    case SyncChipLook::Tone::warning:
        return tokenColor(c.warningText);
    case SyncChipLook::Tone::muted:
        break;
    }
    return tokenColor(c.textMuted);
}

// Labels keep the palette token they are drawn in, so they take the right colour once
// the sheet sits under a theme (it is built before it is placed).
enum class Ink { text, textMuted, textSecondary, textHint, warningText };

QRgb inkOf(const VembaColors& c, Ink ink)
{
    switch (ink) {
    case Ink::textMuted:
        return c.textMuted;
    case Ink::textSecondary:
        return c.textSecondary;
    case Ink::textHint:
        return c.textHint;
    case Ink::warningText:
        return c.warningText;
    case Ink::text:
        break;
    }
    return c.text;
}

void paintLabel(QLabel* l, const VembaColors& c)
{
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, tokenColor(inkOf(c, Ink(l->property("ink").toInt()))));
    l->setPalette(pal);
}

QLabel* label(const QString& text, const QFont& font, Ink ink, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setProperty("ink", int(ink));
    paintLabel(l, colorsOf(parent));
    return l;
}

void recolour(QWidget* root)
{
    const VembaColors& c = colorsOf(root);
    for (QLabel* l : root->findChildren<QLabel*>())
        paintLabel(l, c);
}

QString nameOf(const Vemba& v)
{
    if (v.tags.contains(QStringLiteral("secret")))
        return v.title.value_or(QStringLiteral("Secret"));
    return v.displayTitle();
}

} // namespace

SyncChipLook syncChipLook(const SyncState& state, bool busy, std::optional<double> uploading, bool failing)
{
    using Mark = SyncChipLook::Mark;
    using Tone = SyncChipLook::Tone;
    if (uploading) {
        if (*uploading > 0)
            return {Mark::ring, QStringLiteral("Uploading %1%").arg(qRound(*uploading * 100)), uploading, Tone::accent};
        return {Mark::ring, QStringLiteral("Uploading…"), std::nullopt, Tone::accent};
    }
    if (busy)
        return {Mark::ring, QStringLiteral("Syncing…"), std::nullopt, Tone::accent};
    // Refused items keep their count: a click lists them with their reasons.
    if (failing && state.kind != SyncKind::quotaFull)
        return {Mark::retry, QStringLiteral("Sync failed"), std::nullopt, Tone::warning};
    switch (state.kind) {
    case SyncKind::pending:
        return {Mark::retry, QStringLiteral("%1 pending").arg(state.count), std::nullopt, Tone::warning};
    case SyncKind::offline:
        return {Mark::offline, QStringLiteral("Offline"), std::nullopt, Tone::muted};
    case SyncKind::quotaFull:
        return {Mark::retry, QStringLiteral("%1 not synced").arg(state.count), std::nullopt, Tone::warning};
    case SyncKind::synced:
        break;
    }
    return {Mark::dot, QStringLiteral("Synced"), std::nullopt, Tone::muted};
}

QString lastSyncLabel(const std::optional<QDateTime>& lastSyncedAt, qint64 nowSecs)
{
    if (!lastSyncedAt)
        return QStringLiteral("Not synced yet · click to sync");
    const qint64 then = lastSyncedAt->toSecsSinceEpoch();
    const QString age = relativeAge(then, nowSecs);
    if (age == QLatin1String("just now"))
        return QStringLiteral("Last synced just now");
    if (nowSecs - then < kThreeDays)
        return QStringLiteral("Last synced ") + age + QStringLiteral(" ago · click to sync");
    return QStringLiteral("Last synced ") + age + QStringLiteral(" · click to sync");
}

QString syncChipHover(const std::optional<QString>& failure, const std::optional<QDateTime>& lastSyncedAt,
                      qint64 nowSecs)
{
    const QString last = lastSyncLabel(lastSyncedAt, nowSecs);
    return failure ? *failure + QLatin1Char('\n') + last : last;
}

QString refusalTitle(int status)
{
    if (status == 403)
        return QStringLiteral("Confirm your email to sync");
    if (status == 409)
        return QStringLiteral("A newer copy exists elsewhere");
    return QStringLiteral("Sync error");
}

std::optional<QString> refusalDetail(int status)
{
    if (status == 409)
        return QStringLiteral("This usually resolves itself on the next sync.");
    return std::nullopt;
}

QString refusedAgo(qint64 rejectedAt, qint64 nowSecs)
{
    const QString age = relativeAge(rejectedAt, nowSecs);
    const bool ago = nowSecs - rejectedAt < kThreeDays && age != QLatin1String("just now");
    return QStringLiteral("refused ") + age + (ago ? QStringLiteral(" ago") : QString());
}

// --- the chip -------------------------------------------------------------------------

SyncChip::SyncChip(QWidget* parent) : Hoverable(parent)
{
    m_spin.setInterval(33);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_turns += 0.033;
        update();
    });
}

void SyncChip::setLook(const SyncChipLook& look, const QString& hoverText, std::function<void()> onTap)
{
    m_look = look;
    m_hoverText = hoverText;
    // Shown by the kit's tooltip, after the kit's delay, like every other hover text.
    setToolTip(hoverText);
    setOnTap(std::move(onTap));
    setCursor(hasTap() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const bool spinning = look.mark == SyncChipLook::Mark::ring && !look.ring;
    if (spinning && !m_spin.isActive())
        m_spin.start();
    else if (!spinning)
        m_spin.stop();
    updateGeometry();
    update();
}

QSize SyncChip::sizeHint() const
{
    const qreal markWidth = m_look.mark == SyncChipLook::Mark::dot    ? 7
                            : m_look.mark == SyncChipLook::Mark::ring ? 11
                                                                      : 13;
    const qreal gap = m_look.mark == SyncChipLook::Mark::dot || m_look.mark == SyncChipLook::Mark::ring ? 6 : 5;
    const qreal text = QFontMetricsF(monoFont(10)).horizontalAdvance(m_look.text);
    return QSize(int(std::ceil(markWidth + gap + text)) + 2, 24);
}

void SyncChip::onHoverChanged()
{
    update();
}

void SyncChip::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = toneColor(c, m_look.tone);
    const qreal mid = height() / 2.0;
    qreal x = 0;
    switch (m_look.mark) {
    case SyncChipLook::Mark::ring:
        paintProgressRing(p, QRectF(0, mid - 5.5, 11, 11), 1.6, tokenColor(c.accent), m_look.ring, m_turns);
        x = 11 + 6;
        break;
    case SyncChipLook::Mark::dot:
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColor(c.success));
        p.drawEllipse(QRectF(0, mid - 3.5, 7, 7));
        x = 7 + 6;
        break;
    case SyncChipLook::Mark::retry:
    case SyncChipLook::Mark::offline:
        drawGlyph(p, QRectF(0, mid - 6.5, 13, 13), m_look.mark == SyncChipLook::Mark::retry ? kRetry : kOffline, 13,
                  colour);
        x = 13 + 5;
        break;
    }
    p.setFont(monoFont(10));
    p.setPen(colour);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_look.text);
}

// --- the sheet ------------------------------------------------------------------------

SyncIssuesSheet::SyncIssuesSheet(VembaRepo& repo, qint64 nowSecs, std::function<void()> onClose,
                                 std::function<void(int)> onRetryAll, QWidget* parent)
    : QWidget(parent), m_repo(repo), m_now(nowSecs), m_onClose(std::move(onClose)), m_onRetryAll(std::move(onRetryAll))
{
    setFixedWidth(400);
    setObjectName(QStringLiteral("syncIssuesSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QWidget(this);
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(16, 14, 10, 8);
    row->setSpacing(0);
    auto* icon = new QWidget(title);
    icon->setFixedSize(15, 18);
    icon->setObjectName(QStringLiteral("warningIcon"));
    row->addWidget(icon);
    row->addSpacing(8);
    row->addWidget(label(QStringLiteral("Not synced"), sansFont(14, 600), Ink::text, title));
    row->addStretch(1);
    GhostButtonSpec close;
    close.icon = kClose;
    close.height = 24;
    close.tooltip = QStringLiteral("Close");
    row->addWidget(new GhostButton(
        close, [this] { m_onClose(); }, title));
    column->addWidget(title);
    rebuild();
}

void SyncIssuesSheet::rebuild()
{
    const VembaColors& c = colorsOf(this);
    if (m_body) {
        layout()->removeWidget(m_body);
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    const QList<BlockedItem> items = m_repo.blockedItems();
    m_listed = int(items.size());
    if (items.isEmpty()) {
        auto* done = label(QStringLiteral("Everything synced. These items cleared up on their own."), sansFont(12),
                           Ink::textMuted, m_body);
        done->setWordWrap(true);
        done->setContentsMargins(16, 8, 16, 18);
        body->addWidget(done);
    }
    else {
        auto* list = new QWidget(m_body);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(8, 0, 8, 0);
        rows->setSpacing(0);
        for (int i = 0; i < items.size(); ++i) {
            const BlockedItem& b = items[i];
            if (i > 0) {
                auto* line = new QWidget(list);
                line->setFixedHeight(1);
                line->setAutoFillBackground(true);
                QPalette pal = line->palette();
                pal.setColor(QPalette::Window, tokenColor(c.border));
                line->setPalette(pal);
                rows->addWidget(line);
            }
            auto* entry = new QWidget(list);
            auto* h = new QHBoxLayout(entry);
            h->setContentsMargins(8, 7, 8, 7);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(2);
            QLabel* name = label(QString(), sansFont(12, 500), Ink::text, entry);
            name->setText(QFontMetrics(name->font()).elidedText(nameOf(b.vemba), Qt::ElideRight, 300));
            texts->addWidget(name);
            texts->addWidget(label(refusalTitle(b.status) + QStringLiteral(" · ") + relativeAge(b.rejectedAt, m_now),
                                   monoFont(10), Ink::warningText, entry));
            h->addLayout(texts, 1);
            h->addSpacing(8);
            GhostButtonSpec retry;
            retry.label = QStringLiteral("Retry");
            retry.height = 26;
            retry.fontSize = 11;
            const Vemba item = b.vemba;
            h->addWidget(new GhostButton(
                retry,
                [this, item] {
                    m_repo.retrySync(item);
                    rebuild();
                },
                entry));
            rows->addWidget(entry);
        }
        auto* scroll = new QScrollArea(m_body);
        scroll->setWidget(list);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // The card paints the background; the list stays see-through on it.
        scroll->setStyleSheet(
            QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        scroll->setMaximumHeight(420 - 46 - 54);
        scroll->setMinimumHeight(qMin(list->sizeHint().height(), 420 - 46 - 54));
        body->addWidget(scroll);
        auto* foot = new QHBoxLayout();
        foot->setContentsMargins(16, 10, 16, 14);
        GhostButtonSpec all;
        all.icon = kRetry;
        all.iconSize = 13;
        all.label = QStringLiteral("Retry all");
        all.height = 30;
        all.style = GhostStyle::active;
        const int listed = m_listed;
        foot->addWidget(new GhostButton(
            all, [this, listed] { m_onRetryAll(listed); }, m_body));
        foot->addStretch(1);
        body->addLayout(foot);
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(m_body);
    recolour(this);
    adjustSize();
    setMaximumHeight(420);
}

void SyncIssuesSheet::showEvent(QShowEvent* event)
{
    recolour(this);
    QWidget::showEvent(event);
}

void SyncIssuesSheet::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, tokenColor(c.surface),
                tokenColor(c.borderStrong));
    if (auto* icon = findChild<QWidget*>(QStringLiteral("warningIcon")))
        drawGlyph(p, QRectF(icon->mapTo(this, QPoint(0, 0)), icon->size()), kWarning, 15, tokenColor(c.warningText));
}

// --- the popover ----------------------------------------------------------------------

SyncInfoPopover::SyncInfoPopover(const ItemRejection& rejection, qint64 nowSecs, std::function<void()> onRetry,
                                 QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(230);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 6);
    column->setSpacing(4);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    auto* icon = new QWidget(this);
    icon->setObjectName(QStringLiteral("warningIcon"));
    icon->setFixedSize(12, 16);
    titleRow->addWidget(icon, 0, Qt::AlignTop);
    QLabel* title = label(refusalTitle(rejection.status), sansFont(11.5, 600), Ink::text, this);
    title->setWordWrap(true);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    if (const auto detail = refusalDetail(rejection.status)) {
        QLabel* d = label(*detail, sansFont(10.5), Ink::textSecondary, this);
        d->setWordWrap(true);
        column->addWidget(d);
    }
    column->addWidget(label(refusedAgo(rejection.rejectedAt, nowSecs), monoFont(9.5), Ink::textHint, this));
    GhostButtonSpec retry;
    retry.icon = kRetry;
    retry.iconSize = 13;
    retry.label = QStringLiteral("Retry");
    retry.height = 28;
    auto* button = new GhostButton(retry, std::move(onRetry), this);
    column->addWidget(button, 0, Qt::AlignLeft);
    adjustSize();
}

void SyncInfoPopover::paintEvent(QPaintEvent*)
{
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, tokenColor(c.surface), tokenColor(c.borderStrong));
    if (auto* icon = findChild<QWidget*>(QStringLiteral("warningIcon")))
        drawGlyph(p, QRectF(icon->mapTo(this, QPoint(0, 0)), icon->size()), kWarning, 12, tokenColor(c.warningText));
}

} // namespace vemba::popup
