/*
 * Builds two small modal cards, a confirmation and a prompt for one tag, out of the shared header,
 * body and footer pieces. Neither does the work itself: each hands the user's decision to
 * callbacks given at construction. In both, the header and the Cancel button share one closing
 * callback. In the tag prompt, Enter and the Apply button meet in the same method, so both obey
 * the same check.
 */
#include "ui/dialogs/small_dialogs.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace vemba {
namespace {

QWidget* paddedBody(QWidget* content, int left, int top, int right, int bottom)
{
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(0);
    l->addWidget(content);
    QSizePolicy policy = body->sizePolicy();
    // The wrapper repeats the content's height-for-width flag in its own policy; wrapped text
    // grows taller as it gets narrower, and a fresh QWidget's policy would not say so.
    policy.setHeightForWidth(content->hasHeightForWidth());
    body->setSizePolicy(policy);
    return body;
}

// The tag field's box: card fill, strong border, radius 8.
class FieldBox : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        fillRounded(p, QRectF(rect()), 8, tokenColor(c.card), tokenColor(c.borderStrong));
    }
};

} // namespace

ConfirmDialog::ConfirmDialog(const QString& title, const QString& message, const QString& confirmLabel,
                             bool destructive, std::function<void()> onConfirm, std::function<void()> onCancel,
                             QWidget* parent)
    : DialogCard(380, false, parent)
{
    // The header gets onCancel without std::move because the Cancel button below still needs it;
    // moving it here would leave that button with an empty function.
    setHeader(new DialogHeader(0xE193, &VembaColors::dangerText, title, onCancel));
    auto* text = new TextBlock(message, sansFont(13.5), &VembaColors::textSecondary);
    text->setLineHeight(1.5);
    setBody(paddedBody(text, 18, 16, 18, 18));
    auto* footer = new DialogFooter;
    m_cancel = makeDismissButton(QStringLiteral("Cancel"), std::move(onCancel), footer);
    GhostButtonSpec spec;
    spec.label = confirmLabel;
    spec.height = 30;
    spec.style = destructive ? GhostStyle::dangerTint : GhostStyle::ghost;
    m_confirm = new GhostButton(spec, std::move(onConfirm), footer);
    footer->addButton(m_cancel);
    footer->addButton(m_confirm);
    setFooter(footer);
}

BulkTagDialog::BulkTagDialog(int count, std::function<void(const QString&)> onApply, std::function<void()> onClose,
                             QWidget* parent)
    : DialogCard(360, false, parent), m_onApply(std::move(onApply))
{
    setHeader(
        new DialogHeader(0xE0EF, &VembaColors::textSecondary, QStringLiteral("Tag %1 items").arg(count), onClose));
    auto* box = new FieldBox;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(11, 9, 11, 9);
    m_field = new QLineEdit(box);
    // FieldBox paints the border, so the line edit drops its own frame, and on macOS its focus
    // ring too.
    m_field->setFrame(false);
    m_field->setFont(sansFont(13));
    m_field->setPlaceholderText(QStringLiteral("tag name\u2026"));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    boxLayout->addWidget(m_field);
    QObject::connect(m_field, &QLineEdit::returnPressed, m_field, [this] { apply(); });
    setBody(paddedBody(box, 18, 16, 18, 4 + 14));
    auto* footer = new DialogFooter;
    footer->addButton(makeDismissButton(QStringLiteral("Cancel"), std::move(onClose), footer));
    footer->addButton(new PrimaryAction(
        std::nullopt, QStringLiteral("Apply"), [this] { apply(); }, footer));
    setFooter(footer);
}

void BulkTagDialog::apply()
{
    // The check is on the normalised tag, not the raw text: input that normalises to nothing calls
    // no callback and leaves the dialog as it is. Closing after a successful apply is up to the
    // callback.
    const QString tag = normalizeTag(m_field->text());
    if (!tag.isEmpty() && m_onApply)
        m_onApply(tag);
}

void BulkTagDialog::showEvent(QShowEvent* event)
{
    DialogCard::showEvent(event);
    // After the first frame, while still shown.
    QTimer::singleShot(0, m_field, [f = m_field] {
        if (f->isVisible())
            f->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace vemba
