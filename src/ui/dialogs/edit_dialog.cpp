/*
 * Builds the dialog in which one item is edited: its picture, file card or secret, its text,
 * title, note, tags, attachments and snippet switch, above a footer of actions. Edits go into
 * m_model as they are typed or clicked. The constructor lays out a fixed frame with empty columns
 * in it, and refresh() clears those columns and fills them again from m_model, so a handler
 * changes the model or a state flag first and then asks for a rebuild. The text inputs are made
 * once and kept through rebuilds. Files, links and the clipboard are reached through m_services,
 * and Save, Close, Delete, Share and Copy through m_cb.
 */
#include "ui/dialogs/edit_dialog.h"

#include "core/error.h"
#include "model/display.h"
#include "model/file_types.h"
#include "ui/popup/logic/glyphs.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace vemba {

using popup::fileIconFor;
using popup::primaryTagIcon;
namespace glyph = popup::glyph;

namespace {

// Sections add this gap themselves, after their content or, for attachments, before it. A section
// that is not shown therefore leaves no gap behind.
constexpr int kSectionGap = 16;

// Sets the margins to zero because a fresh Qt layout takes its margins from the style, which would
// indent nested columns against the rest of the form. The layout belongs to w and is installed on
// it, so w must not have a layout yet.
QVBoxLayout* column(QWidget* w, int spacing = 0)
{
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// Packs the arguments into a GhostButtonSpec. Callers that draw the icon themselves pass
// std::nullopt as the icon and give a builder instead, as the footer does for its coloured states.
// The tooltip matters beyond the hover text, since footerActions() reads it back from the spec.
GhostButton* ghostButton(std::optional<char32_t> icon, const QString& label, qreal height, qreal iconSize,
                         std::function<void()> action, QWidget* parent, const QString& tooltip = QString(),
                         IconBuilder builder = {})
{
    GhostButtonSpec spec;
    spec.icon = icon;
    spec.label = label;
    spec.height = height;
    spec.iconSize = iconSize;
    spec.style = GhostStyle::ghost;
    spec.tooltip = tooltip;
    spec.iconBuilder = std::move(builder);
    return new GhostButton(spec, std::move(action), parent);
}

// An icon builder that draws the button's glyph in a palette colour of its own.
IconBuilder tinted(char32_t glyph, QRgb VembaColors::*role, const QWidget* owner)
{
    // The colour handed in by the button is ignored in favour of the role. The palette is looked
    // up through owner at each paint and not stored here, so a changed palette shows at the next
    // repaint. The lambda keeps a bare pointer, so owner has to outlive the button; the callers
    // pass the dialog that holds it.
    return [glyph, role, owner](QPainter& p, const QRectF& box, qreal size, const QColor&) {
        drawGlyph(p, box, glyph, size, tokenColor(colorsOf(owner).*role));
        return true;
    };
}

// An attachment's picture covering its square tile, corners rounded.
class CoverThumb : public QWidget {
  public:
    CoverThumb(QImage image, qreal radius, QWidget* parent) : QWidget(parent), m_image(std::move(image)), m_radius(radius)
    {
    }
    const QImage& image() const { return m_image; }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        drawImageCover(p, QRectF(rect()), m_image, m_radius);
    }

  private:
    QImage m_image;
    qreal m_radius;
};

// The image well: the picture scaled to fit, at most 180 high; the placeholder or the
// spinner when there is no picture.
class ImageWell : public QWidget {
  public:
    // Path and loading are read once, here. A well does not notice a picture that arrives later,
    // so the dialog makes a new one through refreshMedia() when the fetch is over.
    ImageWell(std::optional<QString> path, bool loading, QWidget* parent) : QWidget(parent), m_loading(loading)
    {
        if (path) {
            QImageReader reader(*path);
            // The size is asked for before decoding so that a wide picture can be reduced while it
            // is read, which setScaledSize() allows only before read(). A picture of 3600 by 2400
            // is read as 900 by 600, because 2400 * 900 / 3600 is 600. One of 900 or less in width
            // is read as it is, and so is one whose size the reader cannot tell.
            const QSize full = reader.size();
            if (full.isValid() && full.width() > 900)
                reader.setScaledSize(QSize(900, full.height() * 900 / full.width()));
            // A file that cannot be decoded leaves m_image null, which is handled just like having
            // no path: the well draws the ring or the placeholder.
            m_image = reader.read();
        }
        // The picture's 180 plus the 12 of inset that paintEvent() takes off at the top and at the
        // bottom. Change the two together.
        setFixedHeight(180 + 24);
        if (loading && m_image.isNull()) {
            // The fetch's ring turns about once a second until the editor is rebuilt.
            m_spin.setInterval(33);
            QObject::connect(&m_spin, &QTimer::timeout, this, [this] {
                m_turns += 0.033;
                update();
            });
            m_spin.start();
        }
    }
    bool hasPicture() const { return !m_image.isNull(); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        fillRounded(p, QRectF(rect()), 8, tokenColor(c.inset));
        const QRectF inner = QRectF(rect()).adjusted(12, 12, -12, -12);
        if (!m_image.isNull()) {
            // Fits the picture inside the inset area in both directions, so a small one is
            // enlarged too. With an inner area of 384 by 180, a 900 by 600 image becomes 270 by
            // 180 and is centred, leaving 57 free on each side. The clip is built from that target
            // and not from the inner area, so the rounded corners fall on the picture itself.
            QSizeF s = QSizeF(m_image.size()).scaled(inner.size(), Qt::KeepAspectRatio);
            const QRectF target(inner.center() - QPointF(s.width() / 2, s.height() / 2), s);
            QPainterPath clip;
            clip.addRoundedRect(target, 8, 8);
            p.setClipPath(clip);
            p.drawImage(target, m_image);
            return;
        }
        fillRounded(p, inner, 8, QColor::fromRgba(0xFF1F2A33), tokenColor(c.border));
        if (m_loading)
            paintProgressRing(p, QRectF(inner.center() - QPointF(11, 11), QSizeF(22, 22)), 2.4, tokenColor(c.accent),
                              std::nullopt, m_turns);
        else
            drawGlyph(p, QRectF(inner.center() - QPointF(20, 20), QSizeF(40, 40)), glyph::image, 40,
                      QColor::fromRgba(0xFF33485A));
    }

  private:
    QImage m_image;
    bool m_loading;
    QTimer m_spin;
    qreal m_turns = 0;
};

} // namespace

// The order matters. The model gets the item's text before any widget is built from it, the form
// and the footer must both exist before the first refresh(), and m_blobLoading is set ahead of
// that refresh so that the first image well is already made with its ring.
EditDialog::EditDialog(const Vemba& item, VembaRepo& repo, DialogServices services, Callbacks callbacks, bool autofocus,
                       QWidget* parent)
    : DialogCard(440, true, parent), m_model(item, repo), m_repo(repo), m_services(std::move(services)),
      m_cb(std::move(callbacks)), m_autofocus(autofocus)
{
    // Header: the item as opened; it does not follow the Title field.
    char32_t lead = 0;
    // The tests run from the most specific to the least, and the first match wins: a secret with
    // tags shows the lock and not its tag's icon. The length test reads the content if there is
    // any, even when it is empty, and the preview only without it; 250 characters give the
    // long-text icon and 249 give none. When nothing matches, lead stays 0.
    QRgb VembaColors::*leadColor = &VembaColors::textSecondary;
    if (item.kind == Kind::photo) {
        lead = glyph::image;
    }
    else if (item.kind == Kind::file) {
        lead = fileIconFor(item.filename);
    }
    else if (item.isSecret()) {
        lead = glyph::lock;
        leadColor = &VembaColors::vault;
    }
    else if (const auto tagIcon = primaryTagIcon(item.tags)) {
        lead = *tagIcon;
    }
    else if (item.content.value_or(item.preview.value_or(QString())).size() >= 250) {
        lead = glyph::longText;
    }
    setHeader(new DialogHeader(lead, leadColor, m_model.headerTitle(), m_cb.onClose));

    m_model.setItemText(repo.textOf(item));

    m_bodyRoot = new QWidget;
    m_rootLayout = column(m_bodyRoot);
    m_form = buildForm();
    m_rootLayout->addWidget(m_form);
    setBody(m_bodyRoot);
    // Comes after buildForm() and before refresh(), because refreshFooter() works on m_save and
    // m_actionsLayout, which are created here.
    buildFooter();

    // The media may not be on this device yet: fetch it, then look for the files again.
    const bool mediaHere = repo.localImagePath(item).has_value() ||
                           (item.hasAttachments() && repo.attachmentPath(item, item.attachments.first().id));
    // An item without a blob key has nothing to fetch. The check for local media looks at the
    // image path or at the first attachment alone, and hasAttachments() guards the call to first()
    // on an empty list.
    if (item.blobKey && !mediaHere && (item.kind == Kind::photo || item.kind == Kind::file || item.hasAttachments())) {
        m_blobLoading = true;
        QPointer<EditDialog> self(this);
        // The zero timer puts the fetch off until the event loop runs again, after the constructor
        // has returned. The item is captured by value, so the lambda does not depend on the
        // constructor's reference. The pointer is tested again after ensureBlob() since the dialog
        // may have been destroyed in the meantime. Clearing the flag before refresh() lets the new
        // well show either the picture or the plain placeholder.
        QTimer::singleShot(0, this, [self, item] {
            if (!self)
                return;
            self->m_repo.ensureBlob(item);
            if (!self)
                return;
            self->m_blobLoading = false;
            self->refresh();
        });
    }
    refresh();
}

// A widget gets a show event each time it is shown, so m_shownOnce keeps a later one from pulling
// the focus back to the title. The focus is set from a zero timer, after this event has been
// handled, and only if the title field still exists and is visible by then.
void EditDialog::showEvent(QShowEvent* event)
{
    DialogCard::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (m_autofocus) {
        QPointer<QLineEdit> title(m_titleEdit);
        QTimer::singleShot(0, this, [title] {
            if (title && title->isVisible())
                title->setFocus(Qt::OtherFocusReason);
        });
    }
}

// Puts an input in a bordered box, which takes ownership of it through the layout. minHeight is
// meant for the input alone, so the vertical margins of 11 and 11 are added: 60 gives a box at
// least 82 high. Zero sets no minimum.
QWidget* EditDialog::fieldBox(QWidget* input, int minHeight)
{
    auto* box = new Box({token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1});
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(13, 11, 13, 11);
    l->addWidget(input);
    if (minHeight > 0)
        box->setMinimumHeight(minHeight + 22);
    return box;
}

// Builds a section's heading with its buttons at the right end. The buttons may come without a
// parent, as the row adopts them. Each call also records the label in m_labels for
// sectionLabels(), so code that rebuilds a heading takes the old entry out or relies on the
// duplicates being dropped there.
QWidget* EditDialog::labelRow(const QString& label, QList<QWidget*> trailing)
{
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    l->addWidget(new FieldLabel(label, row), 0, Qt::AlignBottom);
    l->addStretch(1);
    for (QWidget* w : trailing) {
        w->setParent(row);
        l->addWidget(w, 0, Qt::AlignVCenter);
    }
    m_labels << label;
    return row;
}

// Lays out the sections from top to bottom. Media, extracted text, suggestions, attachments and
// the snippet card get only an empty column here, which the refresh methods fill and clear. The
// body, title, note and tag inputs are created here once, so a rebuild does not cost the user the
// cursor position or the undo history.
QWidget* EditDialog::buildForm()
{
    auto* scrollBody = new QWidget;
    auto* form = new QVBoxLayout(scrollBody);
    form->setContentsMargins(16, 18, 16, 16);
    form->setSpacing(0);
    form->setAlignment(Qt::AlignTop);

    auto* media = new QWidget(scrollBody);
    m_mediaLayout = column(media);
    form->addWidget(media);
    auto* extracted = new QWidget(scrollBody);
    m_extractedLayout = column(extracted);
    form->addWidget(extracted);

    if (m_model.bodyEditable()) {
        m_contentSection = new QWidget(scrollBody);
        auto* cl = column(m_contentSection);
        cl->addWidget(labelRow(QStringLiteral("Content"), {ghostButton(
                                                              0xE113, QStringLiteral("Show all"), 26, 13,
                                                              [this] { setView(EditorView::content); }, nullptr)}));
        auto* holder = new QWidget(m_contentSection);
        m_contentHolder = column(holder);
        cl->addWidget(holder);
        if (m_model.bodyReadOnly()) {
            // A read-only body is shown as plain text, cut to its first 4000 characters. The whole
            // of it is reachable through Show all, where setView() fills a separate read-only
            // editor from m_model.body. No m_bodyEdit is made on this branch, and setView() tells
            // the two cases apart by that.
            auto* text = new TextBlock(m_model.body.left(4000), monoFont(12.5), &VembaColors::text);
            text->setLineHeight(1.6);
            auto* scroll = new QScrollArea;
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setWidget(text);
            scroll->viewport()->setAutoFillBackground(false);
            // With the field box's margins of 11 above and 11 below, the box as a whole stays
            // within 160; a longer text scrolls inside it.
            scroll->setMaximumHeight(160 - 22);
            m_bodyBox = fieldBox(scroll, 0);
        }
        else {
            m_bodyEdit = new GrowingTextEdit(sansFont(13.5), 6, 60, this);
            m_bodyEdit->setPlainText(m_model.body);
            // Connected only after the first text is in place. Otherwise setPlainText() would fire
            // textChanged during construction and refreshFooter() would use the footer before
            // buildFooter() has made it. Body edits refresh the footer because saving and the
            // warning are worked out again there; title and note edits only write to the model.
            connect(m_bodyEdit, &QPlainTextEdit::textChanged, this, [this] {
                m_model.body = m_bodyEdit->toPlainText();
                refreshFooter();
            });
            m_bodyBox = fieldBox(m_bodyEdit, 60);
        }
        m_contentHolder->addWidget(m_bodyBox);
        cl->addSpacing(kSectionGap);
        form->addWidget(m_contentSection);
    }

    form->addWidget(labelRow(QStringLiteral("Title"), {}));
    m_titleEdit = makeLineInput(sansFont(13.5), QString(), this);
    m_titleEdit->setText(m_model.title);
    // A long title opens at its start, not scrolled to where the cursor was put.
    m_titleEdit->setCursorPosition(0);
    connect(m_titleEdit, &QLineEdit::textChanged, this, [this](const QString& t) { m_model.title = t; });
    form->addWidget(fieldBox(m_titleEdit, 0));
    form->addSpacing(kSectionGap);

    form->addWidget(labelRow(QStringLiteral("Note"), {}));
    m_noteEdit = new GrowingTextEdit(sansFont(13.5), 4, 60, this);
    m_noteEdit->setPlainText(m_model.note);
    connect(m_noteEdit, &QPlainTextEdit::textChanged, this, [this] { m_model.note = m_noteEdit->toPlainText(); });
    form->addWidget(fieldBox(m_noteEdit, 60));
    form->addSpacing(kSectionGap);

    form->addWidget(labelRow(QStringLiteral("Tags"), {}));
    // The first callback gives entered text to the model, and the second redraws the tag area
    // alone. The box, its flow and the input are kept as members because refreshTags() rebuilds
    // the chips around the same input.
    const TagEntry tags = makeTagEntry(
        this, scrollBody, 380, [this](const QString& text) { return m_model.enterTag(text); },
        [this] { refreshTags(); });
    m_tagsBox = tags.box;
    m_tagsFlow = tags.flow;
    m_tagInput = tags.input;
    form->addWidget(m_tagsBox);
    auto* suggest = new QWidget(scrollBody);
    m_suggestLayout = column(suggest);
    form->addWidget(suggest);

    auto* attach = new QWidget(scrollBody);
    m_attachLayout = column(attach);
    form->addWidget(attach);

    form->addSpacing(kSectionGap);
    auto* snippet = new QWidget(scrollBody);
    m_snippetLayout = column(snippet);
    form->addWidget(snippet);
    form->addSpacing(12);
    m_meta = new LineText(QString(), monoFont(10), token(&VembaColors::textHint), scrollBody);
    form->addWidget(m_meta);
    form->addSpacing(8);
    auto* hint = new QWidget(scrollBody);
    auto* hl = new QHBoxLayout(hint);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(6);
    hl->addWidget(new GlyphView(glyph::info, 12, token(&VembaColors::textHint), 0, hint), 0, Qt::AlignTop);
    auto* hintText =
        new TextBlock(QStringLiteral("Title, note & tags are all searchable. Type a tag and press \u21b5."),
                      monoFont(10), &VembaColors::textHint, hint);
    hl->addWidget(hintText, 1);
    form->addWidget(hint);
    // Height the scroller gives beyond the form's own stays below it.
    form->addStretch(1);
    return scrollBody;
}

// The delete button sits outside the actions widget, because refreshFooter() empties
// m_actionsLayout whenever it runs and the delete button has to outlast that. The same holds for
// Cancel and Save, which are added to the footer itself; Save is only switched on and off.
void EditDialog::buildFooter()
{
    auto* footer = new DialogFooter;
    auto* left = new QWidget(footer);
    auto* ll = new QHBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    GhostButtonSpec del;
    del.icon = glyph::trash;
    del.height = 30;
    del.style = GhostStyle::danger;
    del.tooltip = QStringLiteral("Delete");
    ll->addWidget(new GhostButton(del, m_cb.onDelete, left));
    ll->addSpacing(12);
    auto* actions = new QWidget(left);
    m_actionsLayout = new QHBoxLayout(actions);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(8);
    ll->addWidget(actions);
    footer->addLeft(left);
    footer->addButton(makeDismissButton(QStringLiteral("Cancel"), m_cb.onClose, footer));
    m_save = new PrimaryAction(
        std::nullopt, QStringLiteral("Save"), [this] { save(); }, footer);
    footer->addButton(m_save);
    setFooter(footer);
}

// Brings every rebuilt part in line with the model and the flags. It is the usual last step of a
// handler, after the model has been changed. Refitting comes at the end, when the height of the
// new content is settled.
void EditDialog::refresh()
{
    refreshMedia();
    refreshExtracted();
    refreshTags();
    refreshAttachments();
    clearLayout(m_snippetLayout);
    m_snippetLayout->addWidget(makeSwitchCard(
        m_model.isSnippet(), QStringLiteral("Save as snippet"),
        QStringLiteral("Type its title in the picker and it jumps to the top."), 0xE45F,
        [this] {
            m_model.toggleSnippet();
            refresh();
        },
        nullptr));
    m_meta->setText(m_model.metaLine());
    refreshFooter();
    // Widgets made during this pass have not been through polish() yet, and the revealed secret's
    // label gets its colour there. While the dialog is hidden, as in the constructor, the step is
    // left out.
    if (isVisible())
        polish(colorsOf(this));
    refit();
}

// Replaces whatever stood at the top of the form with the one card that suits the item. The object
// names set here are what mediaShown() returns and what secretShown() and polish() search for, so
// renaming one means changing those methods too. With no media it returns with the column empty,
// without even the section gap.
void EditDialog::refreshMedia()
{
    clearLayout(m_mediaLayout);
    const Vemba& item = m_model.item();
    QWidget* shown = nullptr;
    switch (m_model.media()) {
    case EditorMedia::none:
        return;
    case EditorMedia::secret:
        if (!m_model.revealed) {
            auto* box = new Box({token(&VembaColors::vaultBg), token(&VembaColors::vaultBorder), 8, 1});
            box->setObjectName(QStringLiteral("secretMasked"));
            auto* row = new QHBoxLayout(box);
            row->setContentsMargins(12, 10, 8, 10);
            row->setSpacing(10);
            row->addWidget(new GlyphView(0xE0BB, 15, token(&VembaColors::vault), 0, box));
            // The mask is a fixed row of three groups of four dots. It tells nothing about the
            // length of the secret, and the secret itself is put into a widget only after Reveal.
            row->addWidget(new LineText(QStringLiteral("\u2022\u2022\u2022\u2022 \u2022\u2022\u2022\u2022 "
                                                       "\u2022\u2022\u2022\u2022"),
                                        monoFont(13), token(&VembaColors::vault), box),
                           1);
            row->addWidget(ghostButton(
                glyph::view, QStringLiteral("Reveal"), 28, 13, [this] { reveal(true); }, box));
            shown = box;
        }
        else {
            auto* wrap = new QWidget;
            wrap->setObjectName(QStringLiteral("secretRevealed"));
            auto* l = column(wrap);
            l->addWidget(labelRow(QStringLiteral("Secret"),
                                  {ghostButton(
                                      0xE0BB, QStringLiteral("Hide"), 26, 13, [this] { reveal(false); }, nullptr)}));
            // labelRow() has just appended "Secret" to m_labels. Taking it off again keeps the
            // heading out of sectionLabels(), and prevents an extra entry each time the secret is
            // rebuilt. It must directly follow that call, because it drops whichever label is
            // last.
            m_labels.removeLast();
            auto* box = new Box({token(&VembaColors::vaultBg), token(&VembaColors::vaultBorder), 8, 1}, wrap);
            auto* bl = new QVBoxLayout(box);
            bl->setContentsMargins(13, 13, 13, 13);
            auto* text = new QLabel(m_model.itemText().value_or(QStringLiteral("\u2026")), box);
            text->setObjectName(QStringLiteral("secretText"));
            text->setFont(monoFont(12.5));
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            auto* scroll = new QScrollArea(box);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setWidget(text);
            scroll->viewport()->setAutoFillBackground(false);
            scroll->setAutoFillBackground(false);
            text->setAutoFillBackground(false);
            // The box adds margins of 13 above and 13 below, so a long secret scrolls inside a box
            // of at most 140.
            scroll->setMaximumHeight(140 - 26);
            bl->addWidget(scroll);
            l->addWidget(box);
            shown = wrap;
        }
        break;
    case EditorMedia::imageWell: {
        auto* well = new ImageWell(m_repo.localImagePath(item), m_blobLoading, nullptr);
        well->setObjectName(QStringLiteral("imageWell"));
        shown = well;
        break;
    }
    case EditorMedia::fileCard: {
        auto* card = new Box({token(&VembaColors::inset), {}, 8, 1});
        card->setObjectName(QStringLiteral("fileCard"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(16);
        auto* tile = new Box({token(&VembaColors::card), token(&VembaColors::border), 12, 1}, card);
        tile->setFixedSize(52, 52);
        auto* tl = new QVBoxLayout(tile);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->addWidget(new GlyphView(fileIconFor(item.filename), 26, token(&VembaColors::success), 0, tile), 0,
                      Qt::AlignCenter);
        row->addWidget(tile);
        auto* col = new QVBoxLayout;
        col->setSpacing(4);
        auto* name = new TextBlock(item.filename.value_or(QStringLiteral("file")), sansFont(13), &VembaColors::text);
        col->addWidget(name);
        QString size = humanBytes(item.byteSize);
        if (item.device && !item.device->isEmpty())
            size += QStringLiteral(" \u00b7 ") + *item.device;
        col->addWidget(new LineText(size, monoFont(11.5), token(&VembaColors::textFaint), card));
        row->addLayout(col, 1);
        shown = card;
        break;
    }
    }
    if (shown) {
        m_mediaLayout->addWidget(shown);
        m_mediaLayout->addSpacing(kSectionGap);
    }
}

// Can run on its own as well as from refresh(): the copy button uses that to change its icon
// without rebuilding the rest of the form. The old label is removed first, since labelRow() adds
// it again.
void EditDialog::refreshExtracted()
{
    clearLayout(m_extractedLayout);
    if (!m_model.showsExtracted())
        return;
    m_labels.removeAll(QStringLiteral("Extracted text"));
    m_extractedLayout->addWidget(
        labelRow(QStringLiteral("Extracted text"),
                 {makeGhostIconButton(
                      m_copied ? glyph::check : 0xE225, [this] { copyExtractedText(); }, 26, 13),
                  makeGhostIconButton(
                      0xE113, [this] { setView(EditorView::extracted); }, 26, 13)}));
    auto* box = new Box({token(&VembaColors::inset), {}, 8, 1});
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(13, 13, 13, 13);
    // The dereference relies on showsExtracted() having answered true above, which has to imply
    // that there is a text.
    const QString text = *m_model.extractedText();
    // The wrapping width is the card's 440 less the form's side margins of 16 and 16 and the box's
    // of 13 and 13, which leaves 382. If one of those margins changes, this sum must follow, or
    // the line breaks fixed here will no longer match the space the text gets.
    auto* lines = new TextBlock(TextBlock::wrappedLines(text, monoFont(12.5), 440 - 32 - 26, 6).join(QLatin1Char('\n')),
                                monoFont(12.5), &VembaColors::textSecondary, box);
    lines->setLineHeight(1.6);
    bl->addWidget(lines);
    m_extractedLayout->addWidget(box);
    m_extractedLayout->addSpacing(kSectionGap);
}

// Rebuilds the chips and the suggestions below them. It is also called alone, after a tag is
// entered or a machine tag is removed, and for that reason does its own refit(). The input is
// taken out of the flow before clearLayout(), which would otherwise discard it with the chips, and
// goes back in last so that it follows them.
void EditDialog::refreshTags()
{
    // The input stays; the chips before it are made again.
    m_tagsFlow->removeWidget(m_tagInput);
    clearLayout(m_tagsFlow);
    for (const QString& t : m_model.machineTags()) {
        // A machine tag that may not be removed gets a keyhole and an empty action; the others get
        // a working remove icon. The chip lambdas capture the tag by value, because the list they
        // were built from is gone by the time of a click.
        if (!EditorModel::removable(t)) {
            m_tagsFlow->addWidget(new TagChip(t, glyph::keyhole, 11, {}, m_tagsBox));
            continue;
        }
        m_tagsFlow->addWidget(new TagChip(
            t, 0xE1B2, 12,
            [this, t] {
                m_model.removeMachineTag(t);
                refreshTags();
            },
            m_tagsBox));
    }
    for (const QString& t : m_model.userTags())
        m_tagsFlow->addWidget(new TagChip(
            t, 0xE1B2, 12,
            [this, t] {
                m_model.removeUserTag(t);
                refresh();
            },
            m_tagsBox));
    m_tagsFlow->addWidget(m_tagInput);
    m_tagInput->show();

    clearLayout(m_suggestLayout);
    const QStringList suggestions = m_model.suggestions();
    if (!suggestions.isEmpty()) {
        m_suggestLayout->addSpacing(10);
        m_suggestLayout->addWidget(new LineText(QStringLiteral("YOUR TAGS \u00b7 CLICK TO ADD"), monoFont(9.5, 400, 0.8),
                                                token(&VembaColors::textMuted)));
        m_suggestLayout->addSpacing(7);
        auto* host = new QWidget;
        auto* flow = new FlowLayout(host, 6);
        for (const QString& t : suggestions)
            flow->addWidget(new SuggestionChip(
                t,
                [this, t] {
                    m_model.takeSuggestion(t);
                    refresh();
                },
                host));
        m_suggestLayout->addWidget(host);
    }
    m_tagsFlow->invalidate();
    refit();
}

// Draws one attachment of an item whose attachments cannot be edited here. Everything hangs on
// whether the repo has a local path: without one the tile shows "Loading…" in place of the size
// and offers no buttons. The refresh after the fetch builds the tile again with both.
QWidget* EditDialog::attachmentTile(const Attachment& a)
{
    const Vemba& item = m_model.item();
    const std::optional<QString> path = m_repo.attachmentPath(item, a.id);
    auto* tile = new Box({token(&VembaColors::card), token(&VembaColors::border), 8, 1});
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(10, 8, 8, 8);
    row->setSpacing(10);
    QImage thumb;
    if (path && isDisplayableImageFile(a.name, a.mime)) {
        QImageReader reader(*path);
        // Decoded at twice the tile's size, in its own proportions: the tile crops it.
        reader.setScaledSize(coverDecodeSize(reader.size(), QSizeF(34, 34), 2));
        thumb = reader.read();
    }
    // Tests the decoded image and not the file type, so a picture that fails to decode falls back
    // to the file icon just like a document.
    if (!thumb.isNull()) {
        auto* pic = new CoverThumb(thumb, 6, tile);
        pic->setFixedSize(34, 34);
        pic->setObjectName(QStringLiteral("attachmentThumb"));
        row->addWidget(pic);
    }
    else {
        row->addWidget(
            new GlyphView(fileIconFor(a.name), path ? 17 : 18, token(&VembaColors::textSecondary), 34, tile));
    }
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    col->addWidget(new LineText(a.name, sansFont(12.5), token(&VembaColors::text), tile));
    col->addWidget(new LineText(path ? humanBytes(a.size) : QStringLiteral("Loading\u2026"), monoFont(10.5),
                                token(&VembaColors::textFaint), tile));
    row->addLayout(col, 1);
    if (path) {
        auto button = [tile](char32_t g, std::function<void()> act) {
            auto* b = new Box({token(&VembaColors::bgAlt), token(&VembaColors::border), 6, 1}, tile);
            b->setFixedSize(28, 28);
            auto* bl = new QVBoxLayout(b);
            bl->setContentsMargins(0, 0, 0, 0);
            bl->addWidget(new GlyphView(g, 14, token(&VembaColors::textSecondary), 0, b), 0, Qt::AlignCenter);
            b->setOnTap(std::move(act));
            return b;
        };
        // The click handlers keep their own copy, as the reference would tie them to the item's
        // attachment list. The path is looked up again at the click, so a file that is no longer
        // there is not opened.
        const Attachment copy = a;
        row->addWidget(button(glyph::openExternal, [this, copy] {
            const Vemba& it = m_model.item();
            if (const auto p = m_repo.attachmentPath(it, copy.id); p && m_services.openPath)
                m_services.openPath(*p);
        }));
        // A negative spacer draws the two buttons closer together than the row's spacing of 10.
        row->addSpacing(-4);
        row->addWidget(button(glyph::download, [this, copy] { saveAttachment(copy); }));
    }
    return tile;
}

// Returns what writeWithoutReplacing() reports, or nothing on failure. A missing local file ends
// it silently. A file that cannot be opened and a missing save folder service are both thrown as
// VembaError, so that they share the one message below with errors from the write. The message is
// skipped if the dialog has gone by then.
std::optional<QString> EditDialog::saveAttachment(const Attachment& a)
{
    const std::optional<QString> path = m_repo.attachmentPath(m_model.item(), a.id);
    if (!path)
        return std::nullopt;
    QPointer<EditDialog> self(this);
    try {
        QFile in(*path);
        if (!in.open(QIODevice::ReadOnly))
            throw VembaError(in.errorString());
        const QByteArray bytes = in.readAll();
        if (!m_services.saveFolder)
            throw VembaError(QStringLiteral("no save folder"));
        const auto [base, ext] = attachmentSaveName(a.name);
        return writeWithoutReplacing(m_services.saveFolder(), base, ext, bytes);
    }
    catch (const VembaError& e) {
        if (self)
            snack(QStringLiteral("Couldn\u2019t save: ") + e.message());
    }
    return std::nullopt;
}

// Has two forms. When attachments cannot be edited, it lists them as tiles, or shows nothing if
// there are none. When they can, it lists the item's own files, then the newly added ones with an
// accent border, then the add button with the space used and any message.
void EditDialog::refreshAttachments()
{
    clearLayout(m_attachLayout);
    const Vemba& item = m_model.item();
    if (!m_model.attachmentsEditable()) {
        if (!item.hasAttachments())
            return;
        m_attachLayout->addSpacing(kSectionGap);
        m_labels.removeAll(QStringLiteral("Attachments"));
        m_attachLayout->addWidget(labelRow(QStringLiteral("Attachments"), {}));
        for (const Attachment& a : item.attachments) {
            m_attachLayout->addWidget(attachmentTile(a));
            m_attachLayout->addSpacing(6);
        }
        return;
    }
    m_attachLayout->addSpacing(kSectionGap);
    m_labels.removeAll(QStringLiteral("Attachments"));
    m_attachLayout->addWidget(labelRow(QStringLiteral("Attachments"), {}));
    auto rowBox = [](bool added) {
        auto* box = new Box(
            {token(&VembaColors::card), added ? token(&VembaColors::accent, 0.35) : token(&VembaColors::border), 8, 1});
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(10, 7, 6, 7);
        row->setSpacing(0);
        return std::pair{box, row};
    };
    for (const Attachment& a : item.attachments) {
        // A file marked for removal stays in the list, greyed and struck through, and its icon
        // changes. The same tap handler sets and clears the mark, so the user can take it back
        // until saving.
        const bool removed = m_model.isRemoved(a.id);
        auto [box, row] = rowBox(false);
        const char32_t icon = fileIconFor(a.name);
        row->addWidget(
            new GlyphView(icon, 15, token(removed ? &VembaColors::textHint : &VembaColors::textSecondary), 0, box));
        row->addSpacing(9);
        auto* name =
            new LineText(a.name, sansFont(12.5), token(removed ? &VembaColors::textHint : &VembaColors::text), box);
        name->setStrikeOut(removed);
        row->addWidget(name, 1);
        row->addSpacing(8);
        row->addWidget(new LineText(humanBytes(a.size), monoFont(10.5), token(&VembaColors::textFaint), box));
        row->addSpacing(6);
        auto* toggle = new GlyphView(removed ? 0xE2A1 : 0xE1B2, 14, token(&VembaColors::textSecondary), 0, box);
        const QString id = a.id;
        toggle->setOnTap([this, id] {
            m_model.toggleRemoved(id);
            refresh();
        });
        row->addWidget(toggle);
        m_attachLayout->addWidget(box);
        m_attachLayout->addSpacing(6);
    }
    for (int i = 0; i < m_model.added().size(); ++i) {
        const FileToAttach& f = m_model.added()[i];
        auto [box, row] = rowBox(true);
        row->addWidget(new GlyphView(fileIconFor(f.name), 15, token(&VembaColors::accent), 0, box));
        row->addSpacing(9);
        row->addWidget(new LineText(f.name, sansFont(12.5), token(&VembaColors::text), box), 1);
        row->addSpacing(8);
        row->addWidget(new LineText(humanBytes(f.bytes.size()), monoFont(10.5), token(&VembaColors::textFaint), box));
        row->addSpacing(6);
        auto* remove = new GlyphView(0xE1B2, 14, token(&VembaColors::textSecondary), 0, box);
        // The handler holds a position in the added list, and positions shift when a file is
        // removed: with three files, removing 0 turns 1 and 2 into 0 and 1. The refresh() that
        // follows makes new rows with the right numbers, so it must not be left out.
        remove->setOnTap([this, i] {
            m_model.removeAdded(i);
            refresh();
        });
        row->addWidget(remove);
        m_attachLayout->addWidget(box);
        m_attachLayout->addSpacing(6);
    }
    auto* addRow = new QWidget;
    auto* al = new QHBoxLayout(addRow);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(10);
    al->addWidget(makeAddFilesButton(
        m_model.picking, [this] { pickAttachFiles(); }, addRow));
    if (m_model.showsUsage())
        al->addWidget(new LineText(usageText(m_model.keptBytes() + m_model.addedBytes(), m_model.limit()),
                                   monoFont(10.5), token(&VembaColors::textFaint), addRow));
    al->addStretch(1);
    m_attachLayout->addWidget(addRow);
    if (m_model.attachMessage()) {
        m_attachLayout->addSpacing(6);
        auto* msg = new TextBlock(*m_model.attachMessage(), monoFont(10), &VembaColors::warning);
        msg->setObjectName(QStringLiteral("attachMessage"));
        m_attachLayout->addWidget(msg);
    }
}

// Decides between two contents for the left side of the footer: a warning alone, or the action
// icons. The early return keeps them from appearing together, which footerActions() and
// footerWarning() build on. Save is updated before that, so it is right in both cases.
void EditDialog::refreshFooter()
{
    clearLayout(m_actionsLayout);
    m_save->setAllowed(m_model.canSave());
    if (const auto warning = m_model.footerWarning()) {
        auto* text = new TextBlock(*warning, sansFont(10.5), &VembaColors::warningText);
        text->setObjectName(QStringLiteral("footerWarning"));
        text->setMaxTextWidth(200);
        text->setMinimumWidth(200);
        m_actionsLayout->addWidget(text);
        return;
    }
    auto icon = [this](char32_t g, const QString& tip, std::function<void()> act) {
        m_actionsLayout->addWidget(makeGhostIconButton(g, std::move(act), 30, 14, tip));
    };
    const Vemba item = m_model.item();
    icon(0xE156, QStringLiteral("Share"), m_cb.onShare);
    if (m_model.offersOpenLink())
        icon(glyph::openExternal, QStringLiteral("Open link"), [this] {
            // firstUrl() is dereferenced on the strength of offersOpenLink(). Strict parsing makes
            // a malformed address invalid, and a click on it then does nothing.
            const QUrl url(*m_model.item().firstUrl(), QUrl::StrictMode);
            if (url.isValid() && m_services.openUrl)
                m_services.openUrl(url);
        });
    if (m_model.offersOpenFile()) {
        // While a file is being opened the icon is drawn faint. The button keeps its action, but
        // openFile() returns at once as long as m_opening is set.
        if (m_opening)
            m_actionsLayout->addWidget(ghostButton(
                std::nullopt, QString(), 30, 14, [this] { openFile(); }, nullptr, QStringLiteral("Open file"),
                tinted(glyph::openExternal, &VembaColors::textFaint, this)));
        else
            icon(glyph::openExternal, QStringLiteral("Open file"), [this] { openFile(); });
    }
    if (m_model.offersSaveToDevice()) {
        if (!m_savingToDevice && !m_savedToDevice && !m_saveError) {
            icon(glyph::download, QStringLiteral("Save to device"), [this] { saveToDevice(); });
        }
        else {
            char32_t g = glyph::download;
            QRgb VembaColors::*role = &VembaColors::textFaint;
            QString tip = QStringLiteral("Save to device");
            // Saved wins over an error, and with neither flag set the branch means that saving is
            // under way, shown by a faint download icon. A click after an error tries again,
            // because saveToDevice() turns away only a running or finished save.
            if (m_savedToDevice) {
                g = glyph::check;
                role = &VembaColors::success;
                tip = QStringLiteral("Saved");
            }
            else if (m_saveError) {
                g = glyph::warning;
                role = &VembaColors::warning;
                tip = QStringLiteral("Couldn\u2019t save: ") + *m_saveError;
            }
            m_actionsLayout->addWidget(ghostButton(
                std::nullopt, QString(), 30, 14, [this] { saveToDevice(); }, nullptr, tip, tinted(g, role, this)));
        }
    }
    icon(glyph::copy, QStringLiteral("Copy"), m_cb.onCopy);
}

// Reads the tooltips of the buttons actually in the layout, so the answer follows the state: after
// a successful save it holds "Saved" in place of "Save to device". Delete, Cancel and Save are not
// in this layout and are not listed.
QStringList EditDialog::footerActions() const
{
    QStringList out;
    for (int i = 0; i < m_actionsLayout->count(); ++i)
        if (auto* b = dynamic_cast<GhostButton*>(m_actionsLayout->itemAt(i)->widget()))
            out << b->spec().tooltip;
    return out;
}

std::optional<QString> EditDialog::footerWarning() const
{
    for (int i = 0; i < m_actionsLayout->count(); ++i)
        if (auto* t = dynamic_cast<TextBlock*>(m_actionsLayout->itemAt(i)->widget()))
            return t->text();
    return std::nullopt;
}

// Labels come in the order of their latest recording, each one once. The duplicates arise because
// setView() adds a heading for the expanded view as well.
QStringList EditDialog::sectionLabels() const
{
    QStringList out;
    for (const QString& l : m_labels)
        if (!out.contains(l))
            out << l;
    return out;
}

// Gives the object name of the first widget in the media column, passing over spacers, whose
// widget() is null. The result is empty when the item has no media.
QString EditDialog::mediaShown() const
{
    for (int i = 0; i < m_mediaLayout->count(); ++i)
        if (QWidget* w = m_mediaLayout->itemAt(i)->widget())
            return w->objectName();
    return QString();
}

// The secret's label is a plain QLabel that gets its text colour only here. It is found by object
// name each time, since every refreshMedia() may have replaced it.
void EditDialog::polish(const VembaColors& colors)
{
    DialogCard::polish(colors);
    for (QLabel* label : findChildren<QLabel*>(QStringLiteral("secretText"))) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, tokenColor(colors.vaultText));
        label->setPalette(pal);
    }
}

// Reads the label on screen and not the model, so it returns the secret only while it is revealed
// and an empty string while the mask is up.
QString EditDialog::secretShown() const
{
    for (int i = 0; i < m_mediaLayout->count(); ++i)
        if (QWidget* w = m_mediaLayout->itemAt(i)->widget(); w && !discarded(w))
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("secretText")))
                return label->text();
    return QString();
}

void EditDialog::reveal(bool on)
{
    m_model.revealed = on;
    refresh();
}

// Checks canSave() again instead of relying on the button's state, and does not ask the model for
// a result unless there is a callback to take it.
void EditDialog::save()
{
    if (!m_model.canSave() || !m_cb.onSave)
        return;
    m_cb.onSave(m_model.save());
}

void EditDialog::snack(const QString& text)
{
    if (m_services.snack)
        m_services.snack(text);
}

// Shows a check mark for 1.4 seconds and then brings the copy icon back. Both changes redraw the
// extracted section alone.
void EditDialog::copyExtractedText()
{
    const std::optional<QString> text = m_model.extractedText();
    if (!text)
        return;
    if (m_services.copyText)
        m_services.copyText(*text);
    m_copied = true;
    refreshExtracted();
    QPointer<EditDialog> self(this);
    QTimer::singleShot(1400, this, [self] {
        if (!self)
            return;
        self->m_copied = false;
        self->refreshExtracted();
    });
}

// Switches between the form and a single text filling the dialog. Any expanded view is taken down
// first, whichever view comes next, so at most one exists. The form is only hidden, not destroyed,
// and returning to it runs refresh() to catch up with the model.
void EditDialog::setView(EditorView view)
{
    m_model.view = view;
    if (m_expanded) {
        // The body editor is lent to the expanded view and has to go back to its box before that
        // view is deleted, or it would be destroyed with it and m_bodyEdit would dangle.
        if (m_bodyEdit && m_bodyEdit->parentWidget() != m_bodyBox) {
            m_bodyEdit->setFill(false);
            m_bodyBox->layout()->addWidget(m_bodyEdit);
        }
        m_expanded->hide();
        // Deletion is deferred because the Collapse button that leads here is itself a child of
        // m_expanded, and its click is still being handled.
        m_expanded->deleteLater();
        m_expanded = nullptr;
    }
    if (view == EditorView::form) {
        m_form->show();
        setFillHeight(false);
        refresh();
        return;
    }
    m_form->hide();
    m_expanded = new QWidget(m_bodyRoot);
    auto* l = new QVBoxLayout(m_expanded);
    l->setContentsMargins(16, 14, 16, 12);
    l->setSpacing(0);
    QList<QWidget*> trailing;
    if (view == EditorView::extracted) {
        trailing << makeGhostIconButton(
            m_copied ? glyph::check : 0xE225, [this] { copyExtractedText(); }, 26, 13);
    }
    trailing << ghostButton(
        0xE11B, QStringLiteral("Collapse"), 26, 13, [this] { setView(EditorView::form); }, nullptr);
    l->addWidget(
        labelRow(view == EditorView::content ? QStringLiteral("Content") : QStringLiteral("Extracted text"), trailing));
    l->addSpacing(8);
    if (view == EditorView::content && m_bodyEdit) {
        auto* box = new Box({token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1}, m_expanded);
        auto* bl = new QVBoxLayout(box);
        bl->setContentsMargins(13, 11, 13, 11);
        // The form's own editor is moved here, not copied, so the cursor, the undo history and the
        // link to m_model.body all carry over. Adding it to this layout changes its parent, which
        // hides a widget in Qt, hence the show() below.
        bl->addWidget(m_bodyEdit);
        m_bodyEdit->setFill(true);
        m_bodyEdit->show();
        l->addWidget(box, 1);
    }
    else {
        auto* box = new Box({view == EditorView::content ? token(&VembaColors::card) : token(&VembaColors::inset),
                             view == EditorView::content ? token(&VembaColors::borderStrong) : ColorOf(), 8, 1},
                            m_expanded);
        auto* bl = new QVBoxLayout(box);
        bl->setContentsMargins(13, 13, 13, 13);
        // Used for extracted text and for a read-only body. It gets the full text, where the form
        // shows only an excerpt, and it is styled right here since setView() does not go through
        // polish().
        auto* text = new QPlainTextEdit(box);
        text->setReadOnly(true);
        text->setFrameShape(QFrame::NoFrame);
        text->setFont(monoFont(12.5));
        text->setPlainText(view == EditorView::content ? m_model.body : m_model.extractedText().value_or(QString()));
        styleInput(text, colorsOf(this));
        bl->addWidget(text);
        l->addWidget(box, 1);
    }
    m_rootLayout->addWidget(m_expanded, 1);
    m_expanded->show();
    setFillHeight(true);
}

// The size passed along is that of the files kept plus those added, the same sum the usage line
// shows, so files marked for removal should be left out of both.
void EditDialog::pickAttachFiles()
{
    pickFilesInto(
        this, m_services, m_model, [this] { return m_model.keptBytes() + m_model.addedBytes(); },
        [this] { refreshAttachments(); }, [this] { refresh(); });
}

// The flag is set and the footer redrawn before the service is called, so the icon is already
// faint and a second click is refused. A missing service, a false result and a standard exception
// all end in the same message. The dialog may be closed during the call, so no member is touched
// until self has been checked.
void EditDialog::openFile()
{
    if (m_opening)
        return;
    m_opening = true;
    refreshFooter();
    QPointer<EditDialog> self(this);
    bool ok = false;
    try {
        ok = m_services.openFile && m_services.openFile(m_model.item());
    }
    catch (const std::exception&) {
        ok = false;
    }
    if (!self)
        return;
    m_opening = false;
    refreshFooter();
    if (!ok)
        snack(m_services.unavailableMessage ? m_services.unavailableMessage(m_model.item())
                                            : QStringLiteral("Couldn't open this file"));
}

// Runs at most one save at a time, and none after one has succeeded; a failure leaves the way open
// for another try, which clears the old error first. The error is held in a local until self is
// checked, because m_saveError is gone if the dialog is.
void EditDialog::saveToDevice()
{
    if (m_savingToDevice || m_savedToDevice)
        return;
    m_savingToDevice = true;
    m_saveError.reset();
    refreshFooter();
    QPointer<EditDialog> self(this);
    std::optional<QString> error;
    try {
        if (!m_services.saveFile)
            throw VembaError(QStringLiteral("no save folder"));
        m_services.saveFile(m_model.item());
    }
    catch (const VembaError& e) {
        // Without a save service the stored error is "Bad state: no save folder". The footer's
        // tooltip then reads "Couldn’t save: Bad state: no save folder", and saveToDeviceState()
        // returns "error: Bad state: no save folder".
        error = QStringLiteral("Bad state: ") + e.message();
    }
    catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        return;
    m_savingToDevice = false;
    if (error)
        m_saveError = error;
    else
        m_savedToDevice = true;
    refreshFooter();
}

// The order of the tests does not decide between real conflicts: saveToDevice() clears the error
// when it starts, refuses to start after a success, and drops the saving flag before it records
// the outcome.
QString EditDialog::saveToDeviceState() const
{
    if (m_savedToDevice)
        return QStringLiteral("saved");
    if (m_saveError)
        return QStringLiteral("error: ") + *m_saveError;
    if (m_savingToDevice)
        return QStringLiteral("saving");
    return QStringLiteral("idle");
}

} // namespace vemba
