/*
 * Offers two ways to share an item: a QR code holding the text itself, and a link created through
 * the repository. The card is a function of its state: each change sets a member and calls
 * rebuild(), which empties the body and builds either the confirmation gate or the sharing
 * sections again. createLink() starts a coroutine that may outlast the dialog, and its result
 * comes back through linkCreatedFromTask(). Texts are recorded in m_texts as they are added, so
 * shownTexts() reports what the last rebuild put up.
 */
#include "ui/dialogs/share_dialog.h"

#include "ui/dialogs/dialog_parts.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/qr_code_view.h"
#include "ui/widgets/text_block.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace vemba {

namespace {

// An item carrying this tag starts with one-time view switched on.
const QString kSecretTag = QStringLiteral("secret");
// Shown when creation fails with something other than a ShareException, which brings its own
// message.
const QString kOtherFailure = QStringLiteral("Couldn't create the link. Check your connection.");

// A glyph and a title in one line, above each of the two ways to share.
class SectionTitle : public QWidget {
  public:
    // The colour is a pointer to a palette member, not a value, so it is looked up at each paint
    // and follows a change of palette.
    SectionTitle(char32_t glyph, QString title, QRgb VembaColors::*glyphColor = &VembaColors::textSecondary,
                 qreal px = 12.5, QWidget* parent = nullptr)
        : QWidget(parent), m_glyph(glyph), m_title(std::move(title)), m_glyphColor(glyphColor), m_px(px)
    {
        setFixedHeight(int(QFontMetricsF(sansFont(m_px, 600)).height()) + 2);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawGlyph(p, QRectF(0, (height() - 14) / 2.0, 14, 14), m_glyph, 14, tokenColor(c.*m_glyphColor));
        p.setFont(sansFont(m_px, 600));
        p.setPen(tokenColor(c.text));
        // The text starts at 22: the 14-pixel glyph and a gap of 8.
        p.drawText(QRectF(22, 0, width() - 22, height()), Qt::AlignVCenter | Qt::AlignLeft, m_title);
    }

  private:
    char32_t m_glyph;
    QString m_title;
    QRgb VembaColors::*m_glyphColor;
    qreal m_px;
};

// A pill: selected with the selection fill, else a hover fill and, in the light palette,
// a hairline outline.
class Chip : public Hoverable {
  public:
    // The selected state is fixed for the chip's lifetime. A tap changes the dialog's state, and
    // rebuild() then makes new chips.
    Chip(QString label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr)
        : Hoverable(parent), m_label(std::move(label)), m_selected(selected)
    {
        setOnTap(std::move(onTap));
        // Measured with the same weight that paintEvent uses, since semibold text is wider; 24
        // adds 12 pixels on each side.
        const QFontMetricsF fm(sansFont(11.5, m_selected ? 600 : 400));
        setFixedSize(int(fm.horizontalAdvance(m_label)) + 24, 26);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts a one-pixel outline on pixel centres, so it stays sharp and
        // isn't cut off at the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_selected)
            fillRounded(p, box, box.height() / 2, tokenColor(c.selection));
        else
            fillRounded(p, box, box.height() / 2, hovered() ? tokenColor(c.ghostHover) : QColor(Qt::transparent),
                        c.isDark ? QColor() : tokenColor(c.border));
        p.setFont(sansFont(11.5, m_selected ? 600 : 400));
        p.setPen(tokenColor(m_selected ? c.textSelected : c.textSecondary));
        p.drawText(rect(), Qt::AlignCenter, m_label);
    }

  private:
    QString m_label;
    bool m_selected;
};

// The row has no parent yet; it gets one when the caller adds it to a layout. Adding w to the
// row's layout makes the row its parent.
QWidget* centred(QWidget* w)
{
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->addStretch(1);
    l->addWidget(w);
    l->addStretch(1);
    return row;
}

QWidget* rightAligned(QList<QWidget*> widgets)
{
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addStretch(1);
    for (QWidget* w : widgets)
        l->addWidget(w);
    return row;
}

// A free function with its arguments taken by value, because the coroutine's frame can outlive the
// dialog. The QPointer turns null when the dialog is destroyed, but repo is a plain pointer, so
// the repository has to live until the request ends.
QCoro::Task<> runCreate(QPointer<ShareDialog> self, VembaRepo* repo, Vemba item, bool oneTime, std::chrono::seconds ttl)
{
    std::optional<ShareLink> link;
    std::optional<QString> error;
    try {
        // The call sits inside the try together with the await, so a failure while starting the
        // request is reported the same way as one that arrives later.
        auto pending = repo->createShare(std::move(item), oneTime, ttl);
        link = co_await std::move(pending);
    }
    catch (const ShareException& e) {
        error = e.message();
    }
    catch (...) {
        error = kOtherFailure;
    }
    // A dialog closed meanwhile keeps nothing; the request has run to its end.
    if (self)
        self->linkCreatedFromTask(std::move(link), std::move(error));
}

} // namespace

bool shareQrEligible(const Vemba& item)
{
    // The checks run in order: content is optional and is looked into only once it is known to be
    // there.
    return item.kind == Kind::string && item.content && !item.content->isEmpty();
}

bool shareQrFits(const QString& content)
{
    // The limit is on UTF-8 bytes, not characters: 400 characters of three bytes each make 1,200
    // and don't fit, while 1,000 ASCII letters just do.
    return content.toUtf8().size() <= 1000;
}

QString shareExpiryLine(const ShareLink& link)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // expiresAt is in seconds, unlike the milliseconds used for reminders, and is shown in the
    // viewer's local time on a 24-hour clock, as in "expires Mar 5, 09:30".
    const QDateTime at = QDateTime::fromSecsSinceEpoch(link.expiresAt).toLocalTime();
    QString line = link.oneTime ? QStringLiteral("One-time view \u00b7 ") : QString();
    line += QStringLiteral("expires %1 %2, %3:%4")
                .arg(QString::fromLatin1(kMonths[at.date().month() - 1]))
                .arg(at.date().day())
                .arg(at.time().hour(), 2, 10, QLatin1Char('0'))
                .arg(at.time().minute(), 2, 10, QLatin1Char('0'));
    return line;
}

// The default for one-time view comes from isSecret(), which reads m_item, so m_item has to be
// initialised before m_oneTime. The body's column layout must be in place before the first
// rebuild().
ShareDialog::ShareDialog(Vemba item, VembaRepo& repo, std::function<void()> onClose, QWidget* parent)
    : DialogCard(460, true, parent), m_item(std::move(item)), m_repo(repo), m_onClose(std::move(onClose)),
      m_body(new QWidget), m_oneTime(isSecret())
{
    setHeader(new DialogHeader(0xE156, &VembaColors::textSecondary, QStringLiteral("Share"), [this] {
        if (m_onClose)
            m_onClose();
    }));
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(18, 16, 18, 18);
    column->setSpacing(10);
    setBody(m_body);
    rebuild();
}

bool ShareDialog::isSecret() const
{
    return m_item.tags.contains(kSecretTag);
}

void ShareDialog::passGate()
{
    m_gatePassed = true;
    rebuild();
}

void ShareDialog::setExpiryIndex(int index)
{
    // Keeps the index within kShareExpiries, which createLink() relies on when it looks up the
    // lifetime. Choosing the current entry again skips the rebuild.
    if (index < 0 || index >= int(kShareExpiries.size()) || index == m_expiryIndex)
        return;
    m_expiryIndex = index;
    rebuild();
}

void ShareDialog::toggleOneTime()
{
    m_oneTime = !m_oneTime;
    rebuild();
}

void ShareDialog::createLink()
{
    // Allows one request at a time, and none once a link exists.
    if (m_busy || m_link || !m_repo.canShare())
        return;
    // The busy state has to be set before the coroutine starts: it runs at once up to its first
    // suspension, and if it finished within that call, a later assignment would leave the dialog
    // busy for good.
    m_busy = true;
    m_error.reset();
    rebuild();
    // The item and options are copied into the request, so later changes in the dialog don't reach
    // it. The returned task is dropped on purpose of the design that QCoro allows: the coroutine
    // carries on without it.
    runCreate(QPointer<ShareDialog>(this), &m_repo, m_item, m_oneTime, kShareExpiries[size_t(m_expiryIndex)].ttl);
}

// The end of both outcomes. With a link, the next rebuild shows the link box; without one, the
// create button is back for another try, with the error below it.
void ShareDialog::linkCreatedFromTask(std::optional<ShareLink> link, std::optional<QString> error)
{
    m_busy = false;
    if (link)
        m_link = std::move(link);
    // Assigned even when empty, which clears an earlier message.
    m_error = std::move(error);
    rebuild();
}

void ShareDialog::copyLink()
{
    if (!m_link)
        return;
    // Every text the app writes is marked for clipboard managers, so the link (and its
    // key) never enters a history. It is no secret item of the user's, though: it stays
    // on the clipboard for as long as the user wants it, not 30 seconds.
    m_repo.putTextOnClipboard(m_link->url, false);
    // Set before the rebuild, which reads it to choose the button's label. The timer below has the
    // dialog as its context, so it doesn't fire once the dialog is gone.
    m_copied = true;
    rebuild();
    // Each press schedules its own reset; the first one due brings the label back.
    QTimer::singleShot(m_copiedResetMs, this, [this] {
        m_copied = false;
        rebuild();
    });
}

QStringList ShareDialog::shownTexts() const
{
    return m_texts;
}

// Adds a paragraph and records its text in one step. Titles, chips and buttons are added directly,
// so the code that makes them has to append to m_texts itself.
void ShareDialog::addText(QVBoxLayout* column, const QString& text, qreal px, QRgb VembaColors::*color,
                          Qt::Alignment alignment)
{
    auto* block = new TextBlock(text, sansFont(px), color);
    block->setLineHeight(1.45);
    block->setAlignment(alignment);
    column->addWidget(block);
    m_texts << text;
}

void ShareDialog::rebuild()
{
    // The cast holds because the constructor gives m_body a QVBoxLayout; another kind of layout
    // there would break this without a compile error.
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    clearLayout(column);
    // Cleared together with the column, or the texts of the previous state would pile up in
    // shownTexts().
    m_texts.clear();
    if (gateShown())
        buildGate(column);
    else
        buildBody(column);
    // Parts added to a shown card count in its size only once shown, which Qt would do
    // later from the event loop: show them now, so the card fits its new content at once.
    if (m_body->isVisible())
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* w = column->itemAt(i)->widget())
                w->show();
    // Size comes last: refit() has to measure the card with its new parts in place.
    m_body->updateGeometry();
    polish(colorsOf(this));
    refit();
}

// The step shown before any way to share. Cancel closes through the host, and Continue calls
// passGate(), which sets m_gatePassed and rebuilds.
void ShareDialog::buildGate(QVBoxLayout* column)
{
    column->addWidget(new SectionTitle(0xE4A3, QStringLiteral("Share this secret?"), &VembaColors::vaultText, 13.5));
    m_texts << QStringLiteral("Share this secret?");
    addText(column, QStringLiteral("Anyone with the link or QR can read it. One-time view is recommended."), 12.5,
            &VembaColors::textSecondary);
    GhostButtonSpec cancel;
    cancel.label = QStringLiteral("Cancel");
    cancel.height = 30;
    auto* cancelButton = new GhostButton(cancel, [this] {
        if (m_onClose)
            m_onClose();
    });
    m_continue = makePrimaryButton(
        std::nullopt, QStringLiteral("Continue"), [this] { passGate(); }, 30);
    column->addSpacing(4);
    column->addWidget(rightAligned({cancelButton, m_continue}));
}

void ShareDialog::buildBody(QVBoxLayout* column)
{
    // The previous parts went with the old column, and which of them are made again depends on the
    // branches below. Those left out must read as null, not point at a widget that has been
    // removed.
    m_offlineQr = nullptr;
    m_linkQr = nullptr;
    m_create = nullptr;
    m_copy = nullptr;
    if (shareQrEligible(m_item)) {
        column->addWidget(new SectionTitle(0xE1DF, QStringLiteral("Scan directly, offline")));
        m_texts << QStringLiteral("Scan directly, offline");
        // Reading the content is sound here because shareQrEligible() has just found it present
        // and not empty.
        if (shareQrFits(*m_item.content)) {
            m_offlineQr = new QrCodeView(*m_item.content, 200);
            column->addWidget(centred(m_offlineQr));
            addText(column, QStringLiteral("Encodes the text itself. Nothing leaves this device."), 11.5,
                    &VembaColors::textMuted, Qt::AlignHCenter);
        }
        else {
            addText(column, QStringLiteral("Too long for a QR code. Use a link instead."), 12,
                    &VembaColors::textSecondary);
        }
        column->addSpacing(4);
        column->addWidget(new Divider);
        column->addSpacing(4);
    }
    column->addWidget(new SectionTitle(0xE102, QStringLiteral("Send a link")));
    m_texts << QStringLiteral("Send a link");
    // An existing link is tested first, so it stays on show even if canShare() has turned false
    // since it was made.
    if (!m_link && !m_repo.canShare()) {
        addText(column,
                QStringLiteral("Sign in to create encrypted share links. Recipients just open a web page. No account "
                               "needed on their side."),
                12.5, &VembaColors::textSecondary);
    }
    else if (!m_link) {
        addText(column,
                QStringLiteral("The item is encrypted on this device. The key travels inside the link and never "
                               "reaches the server."),
                12.5, &VembaColors::textSecondary);
        auto* expiry = new QWidget;
        auto* er = new QHBoxLayout(expiry);
        er->setContentsMargins(0, 0, 0, 0);
        er->setSpacing(6);
        auto* label = new TextBlock(QStringLiteral("Expires"), sansFont(12), &VembaColors::textSecondary);
        label->setFixedWidth(64);
        er->addWidget(label);
        m_texts << QStringLiteral("Expires");
        // Each chip captures its own index by value, and the one equal to m_expiryIndex is drawn
        // selected.
        for (int i = 0; i < int(kShareExpiries.size()); ++i)
            er->addWidget(new Chip(QString::fromLatin1(kShareExpiries[size_t(i)].label), i == m_expiryIndex,
                                   [this, i] { setExpiryIndex(i); }));
        er->addStretch(1);
        column->addWidget(expiry);

        auto* once = new QWidget;
        auto* orow = new QHBoxLayout(once);
        orow->setContentsMargins(0, 0, 0, 0);
        orow->setSpacing(10);
        orow->addWidget(new Chip(QStringLiteral("One-time view"), m_oneTime, [this] { toggleOneTime(); }));
        // The note follows m_oneTime, so toggling the chip swaps the sentence through the rebuild.
        const QString note = m_oneTime ? QStringLiteral("The link dies after the first reveal.")
                                       : QStringLiteral("Anyone with the link can view until it expires.");
        auto* noteBlock = new TextBlock(note, sansFont(11.5), &VembaColors::textMuted);
        orow->addWidget(noteBlock, 1);
        column->addWidget(once);
        m_texts << QStringLiteral("One-time view") << note;

        // While a request runs, the button changes its label and gets an empty handler;
        // createLink() checks m_busy as well, so a direct call is refused too.
        m_create = makePrimaryButton(
            std::nullopt, m_busy ? QStringLiteral("Encrypting\u2026") : QStringLiteral("Create link"),
            m_busy ? std::function<void()>() : [this] { createLink(); }, 30);
        column->addWidget(rightAligned({m_create}));
    }
    else {
        // The created link's box: card fill, strong outline, radius 8.
        auto* box = new Box({token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1});
        auto* br = new QHBoxLayout(box);
        br->setContentsMargins(10, 4, 4, 4);
        br->setSpacing(6);
        auto* url = new QLineEdit(m_link->url);
        url->setReadOnly(true);
        url->setFrame(false);
        url->setFont(monoFont(11));
        // Moves the view to the start, so a link longer than the field shows its beginning.
        url->setCursorPosition(0);
        br->addWidget(url, 1);
        GhostButtonSpec copy;
        // The label depends on m_copied, which copyLink() sets and its timer clears.
        copy.label = m_copied ? QStringLiteral("Copied \u2713") : QStringLiteral("Copy");
        copy.height = 28;
        m_copy = new GhostButton(copy, [this] { copyLink(); });
        br->addWidget(m_copy);
        column->addWidget(box);
        m_texts << m_link->url << copy.label;
        m_linkQr = new QrCodeView(m_link->url, 180);
        column->addWidget(centred(m_linkQr));
        addText(column, shareExpiryLine(*m_link), 11.5, &VembaColors::textMuted, Qt::AlignHCenter);
    }
    // Stands below whichever link section was built, and stays until the next attempt or result
    // replaces it.
    if (m_error) {
        auto* error = new TextBlock(*m_error, sansFont(12), &VembaColors::dangerText);
        column->addWidget(error);
        m_texts << *m_error;
    }
}

} // namespace vemba
