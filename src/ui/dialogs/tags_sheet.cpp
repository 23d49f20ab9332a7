/*
 * Shows the tags as chips in two sections and lets the user filter, rename, delete and create
 * them. The model holds the state: filter text, edit target, half-typed names and whether a tag is
 * being created. User actions change the model or call a callback, and refresh() then throws the
 * chip list away and builds it anew from the model. Pointers to the rename and new-tag fields are
 * therefore valid only until the next refresh and may be null. Callbacks and commits can end the
 * sheet's life, so those paths check that it still exists before going on.
 */
#include "ui/dialogs/tags_sheet.h"

#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace vemba {
namespace {

// A tag chip: tap toggles the filter, a long press (500 ms) or a right click asks to edit.
class SheetChip : public Box {
  public:
    // The look is fixed at construction, as a chip is replaced on each refresh and not updated. An
    // empty onEdit makes a chip that can only be tapped.
    SheetChip(const TagCount& t, bool selected, std::function<void()> onTap, std::function<void()> onEdit,
              QWidget* parent)
        : Box(selected ? BoxLook{token(&VembaColors::accent), token(&VembaColors::accent), 6, 1}
                       : BoxLook{token(&VembaColors::accent, 0.12),
                                 [](const VembaColors& c) { return c.isDark ? QColor() : tokenColor(c.border); }, 6, 1},
              parent),
          m_onEdit(std::move(onEdit))
    {
        // The object name doubles as the text that userChips() and machineChips() report: a tag
        // "work" on 3 items gives "work 3".
        setObjectName(QStringLiteral("%1 %2").arg(t.name).arg(t.count));
        setFixedHeight(32);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(selected ? 8 : 10, 0, 8, 0);
        row->setSpacing(0);
        if (selected) {
            row->addWidget(new GlyphView(0xE06C, 11, token(&VembaColors::onAccent), 0, this));
            row->addSpacing(4);
        }
        row->addWidget(new LineText(t.name, monoFont(12),
                                    selected ? token(&VembaColors::onAccent) : token(&VembaColors::accent), this));
        row->addSpacing(6);
        row->addWidget(new LineText(QString::number(t.count), monoFont(10.5),
                                    selected ? token(&VembaColors::onAccent, 0.7) : token(&VembaColors::accent, 0.6),
                                    this));
        // Letting go after a long press can still arrive here as a tap. The flag swallows that one
        // tap, so opening the editor does not also toggle the filter.
        setOnTap([this, onTap = std::move(onTap)] {
            if (m_longPressed) {
                m_longPressed = false;
                return;
            }
            onTap();
        });
        m_timer.setSingleShot(true);
        m_timer.setInterval(500);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_onEdit) {
                // Set before the callback, because that callback rebuilds the list and discards
                // this chip.
                m_longPressed = true;
                m_onEdit();
            }
        });
    }

  protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        // Each press starts clean; a flag left over from an earlier long press would otherwise eat
        // a real tap.
        m_longPressed = false;
        if (e->button() == Qt::LeftButton)
            m_timer.start();
        Box::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // Stopped before Box handles the release, so a press shorter than 500 ms ends as a tap and
        // cannot turn into an edit later.
        m_timer.stop();
        Box::mouseReleaseEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent* e) override
    {
        if (m_onEdit)
            m_onEdit();
        // Accepted even when the chip has no edit action, so the right click does not travel on to
        // the parent widget.
        e->accept();
    }

  private:
    std::function<void()> m_onEdit;
    QTimer m_timer;
    bool m_longPressed = false;
};

// The small square buttons of the rename chip and the new-tag row.
GlyphView* iconButton(char32_t g, QRgb VembaColors::*role, std::function<void()> act, QWidget* parent)
{
    auto* b = new GlyphView(g, 14, token(role), 20, parent);
    b->setOnTap(std::move(act));
    b->setHoverFill(6);
    return b;
}

QLineEdit* sheetInput(const QString& hint, QWidget* parent)
{
    return makeLineInput(monoFont(12), hint, parent);
}

} // namespace

TagsSheet::TagsSheet(VembaRepo& repo, bool vaultOnly, QStringList activeTags,
                     std::function<void(const QString&)> onToggle, std::function<void(const QString&)> onCreate,
                     std::function<void()> onClose, QWidget* parent)
    : DialogCard(460, false, parent), m_model(repo, vaultOnly, std::move(activeTags)), m_onToggle(std::move(onToggle)),
      m_onCreate(std::move(onCreate))
{
    // The title is read from the model once, here; refresh() leaves the header alone.
    setHeader(new DialogHeader(0xE0EF, &VembaColors::textSecondary, m_model.headerTitle(), std::move(onClose)));
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The filter box sits outside m_list, the layout refresh() empties. Typing refreshes the list
    // on each change, and the field keeps its cursor and focus because it is not rebuilt.
    auto* filterBox = new Box({token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1}, body);
    auto* fl = new QHBoxLayout(filterBox);
    fl->setContentsMargins(12, 9, 12, 9);
    fl->setSpacing(9);
    fl->addWidget(new GlyphView(0xE151, 14, token(&VembaColors::textHint), 0, filterBox));
    m_filter = makeLineInput(monoFont(12.5), QStringLiteral("Filter tags\u2026"), filterBox);
    fl->addWidget(m_filter, 1);
    // A click on the glyph or the padding should also land in the field, which covers only part of
    // the box.
    filterBox->setOnTap([this] { m_filter->setFocus(Qt::MouseFocusReason); });
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& t) {
        m_model.filter = t;
        refresh();
    });
    auto* fw = new QVBoxLayout;
    fw->setContentsMargins(14, 12, 14, 6);
    fw->addWidget(filterBox);
    l->addLayout(fw);
    auto* list = new QWidget(body);
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(14, 8, 14, 16);
    m_list->setSpacing(0);
    l->addWidget(list);
    setBody(body);
    refresh();
}

void TagsSheet::showEvent(QShowEvent* event)
{
    DialogCard::showEvent(event);
    if (m_focused)
        return;
    // Only the first show takes the focus; showing the sheet again leaves it where the user had
    // it. The zero timer puts the request off until control is back in the event loop.
    m_focused = true;
    QPointer<QLineEdit> field(m_filter);
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible())
            field->setFocus(Qt::OtherFocusReason);
    });
}

// Makes the widget for one tag: the rename editor if this tag is the edit target, otherwise a
// normal chip.
QWidget* TagsSheet::chip(const TagCount& t, bool user)
{
    const auto& target = m_model.editTarget();
    // Name and section must both match, so a name present in both sections opens the editor only
    // in the one where the edit began.
    if (target && target->tag == t.name && target->user == user)
        return editChip();
    // Stays empty for a tag the model calls not editable, which turns off both the long press and
    // the right click in SheetChip.
    std::function<void()> onEdit;
    if (TagsSheetModel::editable(t.name, user))
        onEdit = [this, name = t.name, user] { enterEdit(name, user); };
    // The lambdas capture the name by value because t refers to an element of a list that is gone
    // once refresh() returns.
    auto* c = new SheetChip(
        t, m_model.isSelected(t.name), [this, name = t.name] { toggle(name); }, std::move(onEdit), nullptr);
    c->setProperty("section", user ? "user" : "machine");
    return c;
}

// Builds the inline editor that stands in the chip's place: a field, then confirm, delete and
// cancel. The typed text goes to the model on each change, so a rebuilt editor starts with what
// was typed so far.
QWidget* TagsSheet::editChip()
{
    auto* box = new Box({token(&VembaColors::card), token(&VembaColors::accent), 6, 1.5});
    box->setObjectName(QStringLiteral("renameChip"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 3, 4, 3);
    row->setSpacing(4);
    m_rename = sheetInput(QString(), box);
    // Filled before textChanged is connected, so restoring the text does not write it back to the
    // model.
    m_rename->setText(m_model.renameText);
    // The field follows its text within limits: an advance of 30 gives 40 and is raised to 50, 70
    // gives 80, and 200 gives 210 and is cut to 140.
    auto fit = [this] {
        const int w = QFontMetrics(m_rename->font()).horizontalAdvance(m_rename->text()) + 10;
        m_rename->setFixedWidth(std::clamp(w, 50, 140));
    };
    fit();
    connect(m_rename, &QLineEdit::textChanged, m_rename, [this, fit](const QString& t) {
        m_model.renameText = t;
        fit();
    });
    // The sheet is the receiver here, unlike for textChanged above, which lets refresh() cut just
    // this connection with disconnect(this).
    connect(m_rename, &QLineEdit::returnPressed, this, [this] { commitRename(); });
    row->addWidget(m_rename);
    row->addWidget(iconButton(
        0xE06C, &VembaColors::successText, [this] { commitRename(); }, box));
    row->addWidget(iconButton(
        0xE18E, &VembaColors::dangerText, [this] { commitDelete(); }, box));
    row->addWidget(iconButton(
        0xE1B2, &VembaColors::textFaint,
        [this] {
            m_model.cancelEdit();
            refresh();
        },
        box));
    return box;
}

QWidget* TagsSheet::newTagRow()
{
    auto* box = new Box({token(&VembaColors::card), token(&VembaColors::accent), 6, 1.5});
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 4, 4, 4);
    row->setSpacing(4);
    // The # is a label beside the field and not part of the text that goes to the model.
    row->addWidget(new LineText(QStringLiteral("#"), monoFont(12), token(&VembaColors::accentMuted), box));
    m_newTag = sheetInput(QStringLiteral("name your tag\u2026"), box);
    m_newTag->setText(m_model.newTagText);
    connect(m_newTag, &QLineEdit::textChanged, m_newTag, [this](const QString& t) { m_model.newTagText = t; });
    connect(m_newTag, &QLineEdit::returnPressed, this, [this] { commitCreate(); });
    row->addWidget(m_newTag, 1);
    row->addWidget(iconButton(
        0xE06C, &VembaColors::successText, [this] { commitCreate(); }, box));
    row->addWidget(iconButton(
        0xE1B2, &VembaColors::textFaint,
        [this] {
            m_model.cancelCreate();
            refresh();
        },
        box));
    return box;
}

void TagsSheet::repoChanged()
{
    // A refresh would replace the field being typed in; its text and focus are carried over, but
    // not its cursor position or selection. The model is not asked to reload either, so the change
    // waits for a later call.
    if (m_model.editTarget() || m_model.creating())
        return;
    if (m_model.reloadIfChanged())
        refresh();
}

// Rebuilds the whole list below the filter from the model. The steps depend on their order: note
// the focus, detach the old fields, empty the layout, build the new widgets, and give the focus
// back.
void TagsSheet::refresh()
{
    // Must be read before clearLayout(), since afterwards the old fields can no longer tell
    // whether the user was typing in them.
    const bool renameHadFocus = m_rename && m_rename->hasFocus();
    const bool newHadFocus = m_newTag && m_newTag->hasFocus();
    // Removes the Enter connection to the sheet, so an outgoing field cannot start another commit.
    if (m_rename)
        m_rename->disconnect(this);
    if (m_newTag)
        m_newTag->disconnect(this);
    // Cleared so that a non-null pointer later means that this pass built the field; editChip()
    // and newTagRow() set them again.
    m_rename = nullptr;
    m_newTag = nullptr;
    clearLayout(m_list);
    auto caption = [this](const QString& text) {
        auto* c = new LineText(text, monoFont(10, 400, 0.8), token(&VembaColors::textMuted));
        auto* wrap = new QHBoxLayout;
        wrap->setContentsMargins(2, 12, 0, 8);
        wrap->addWidget(c);
        m_list->addLayout(wrap);
    };
    caption(QStringLiteral("YOUR TAGS"));
    if (m_model.creating()) {
        m_list->addSpacing(8);
        m_list->addWidget(newTagRow());
        m_list->addSpacing(7);
    }
    auto* userHost = new QWidget;
    userHost->setObjectName(QStringLiteral("userChips"));
    auto* userFlow = new FlowLayout(userHost, 7);
    // The "New tag" chip and the input row above take turns: while a tag is being created the chip
    // is left out, so creation cannot be started twice from here.
    if (!m_model.creating()) {
        auto* add = new Box({token(&VembaColors::accent, 0.12), token(&VembaColors::accent, 0.45), 6, 1});
        add->setObjectName(QStringLiteral("+"));
        add->setFixedHeight(32);
        auto* al = new QHBoxLayout(add);
        al->setContentsMargins(9, 0, 11, 0);
        al->setSpacing(5);
        al->addWidget(new GlyphView(0xE13D, 12, token(&VembaColors::accent), 0, add));
        al->addWidget(new LineText(QStringLiteral("New tag"), monoFont(11), token(&VembaColors::accent), add));
        add->setOnTap([this] { startCreate(); });
        userFlow->addWidget(add);
    }
    for (const TagCount& t : m_model.userTags())
        userFlow->addWidget(chip(t, true));
    m_list->addWidget(userHost);
    const QList<TagCount> machine = m_model.machineTags();
    // Without automatic tags the caption goes too. The user section always appears, as it holds
    // the way to create a tag.
    if (!machine.isEmpty()) {
        caption(QStringLiteral("AUTO"));
        auto* host = new QWidget;
        host->setObjectName(QStringLiteral("machineChips"));
        auto* flow = new FlowLayout(host, 7);
        for (const TagCount& t : machine)
            flow->addWidget(chip(t, false));
        m_list->addWidget(host);
    }
    m_list->addSpacing(16);
    auto* hint = new QHBoxLayout;
    hint->setSpacing(6);
    hint->addWidget(new GlyphView(0xE0F9, 11, token(&VembaColors::textHint)), 0, Qt::AlignTop);
    // Wrapped: at the sheet's narrower widths the line does not fit on one row.
    auto* ht = new TextBlock(
        QStringLiteral("Click to filter (click again to unselect) \u00b7 right-click to rename or delete."),
        monoFont(10), &VembaColors::textHint);
    hint->addWidget(ht, 1);
    m_list->addLayout(hint);
    // Focus returns only if the same kind of field exists again. After a finished or cancelled
    // rename m_rename is null and nothing is focused here.
    if (renameHadFocus && m_rename)
        m_rename->setFocus(Qt::OtherFocusReason);
    else if (newHadFocus && m_newTag)
        m_newTag->setFocus(Qt::OtherFocusReason);
    refit();
}

QStringList TagsSheet::userChips() const
{
    QStringList out;
    // Hosts from an earlier refresh may still be among the children, so discarded ones are skipped
    // to avoid reporting old chips. A tag under edit appears as "renameChip" instead of its name
    // and count.
    for (QWidget* host : findChildren<QWidget*>(QStringLiteral("userChips")))
        if (!discarded(host) && host->layout())
            for (int i = 0; i < host->layout()->count(); ++i)
                if (QWidget* w = host->layout()->itemAt(i)->widget())
                    out << w->objectName();
    return out;
}

QStringList TagsSheet::machineChips() const
{
    QStringList out;
    for (QWidget* host : findChildren<QWidget*>(QStringLiteral("machineChips")))
        if (!discarded(host) && host->layout())
            for (int i = 0; i < host->layout()->count(); ++i)
                if (QWidget* w = host->layout()->itemAt(i)->widget())
                    out << w->objectName();
    return out;
}

void TagsSheet::toggle(const QString& tag)
{
    // The callback belongs to the caller and may close and destroy the sheet; the guarded pointer
    // tells whether refresh() still has an object to work on.
    QPointer<TagsSheet> self(this);
    if (m_onToggle)
        m_onToggle(tag);
    if (self)
        refresh();
}

void TagsSheet::enterEdit(const QString& tag, bool user)
{
    m_model.enterEdit(tag, user);
    refresh();
    // The field exists only if the refresh drew the target's chip. A tag that is not in the list
    // being shown gets no editor, and there is nothing to focus.
    if (m_rename) {
        m_rename->setFocus(Qt::OtherFocusReason);
        m_rename->selectAll();
    }
}

void TagsSheet::commitRename()
{
    QPointer<TagsSheet> self(this);
    try {
        m_model.commitRename();
    }
    catch (const std::exception&) {
        // A failed rename skips the refresh, so the editor stays on screen with the typed name in
        // it.
        return;
    }
    if (self)
        refresh();
}

void TagsSheet::commitDelete()
{
    QPointer<TagsSheet> self(this);
    try {
        m_model.commitDelete();
    }
    catch (const std::exception&) {
        // As with a failed rename, the editor stays open and the list is not redrawn.
        return;
    }
    if (self)
        refresh();
}

void TagsSheet::startCreate()
{
    m_model.startCreate();
    refresh();
    if (m_newTag)
        m_newTag->setFocus(Qt::OtherFocusReason);
}

// Creates the tag through the callback, then tells the model. With nothing valid pending, the
// callback is skipped and the list is only redrawn from the model's state.
void TagsSheet::commitCreate()
{
    const std::optional<QString> tag = m_model.pendingCreate();
    if (tag) {
        QPointer<TagsSheet> self(this);
        try {
            if (m_onCreate)
                m_onCreate(*tag);
        }
        catch (const std::exception&) {
            // Leaves before createFinished(), so the model still counts the tag as being created
            // and the row keeps its text.
            return;
        }
        // m_model is a member of the sheet, so it must not be touched once the callback has
        // destroyed it.
        if (!self)
            return;
        m_model.createFinished();
    }
    refresh();
}

} // namespace vemba
