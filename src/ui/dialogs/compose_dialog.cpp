/*
 * Builds the form for a new item once and then keeps it in step with a ComposeModel. The
 * constructor makes the lasting widgets, such as the title and text inputs, and leaves empty
 * holders for the parts that vary. Input handlers and taps change the model first; where labels,
 * chips or rows depend on the change, refresh() empties the holders and fills them again from the
 * model. Create asks the model for a result and passes it to the host's callback.
 */
#include "ui/dialogs/compose_dialog.h"

#include "core/error.h"
#include "model/display.h"
#include "ui/popup/logic/glyphs.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace vemba {
namespace {

// An empty column that keeps its place in the parent while refresh() swaps what is in it. Without
// margins or spacing it adds no height of its own when there is nothing to show.
QVBoxLayout* holderIn(QVBoxLayout* parent)
{
    auto* w = new QWidget;
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    parent->addWidget(w);
    return l;
}

// A box whose border stays the same whether or not the input has the focus; the text uses FocusBox
// instead.
QWidget* inputBox(QWidget* input, ColorOf border, qreal borderWidth)
{
    auto* box = new Box({token(&VembaColors::card), std::move(border), 8, borderWidth});
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(13, 11, 13, 11);
    l->addWidget(input);
    return box;
}

// The text's box: its accent border marks the keyboard focus, so it shows only while the
// text has it; a border that stood there without the focus invited typing that went nowhere.
class FocusBox : public Box {
  public:
    explicit FocusBox(QWidget* input) : Box(lookFor(false))
    {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(13, 11, 13, 11);
        l->addWidget(input);
        // The box hears of the input's focus changes this way, so the input itself needs no
        // subclass.
        input->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            setLook(lookFor(event->type() == QEvent::FocusIn));
        // The event is only observed. The base class decides the return value, so the input still
        // gets its own focus handling.
        return Box::eventFilter(watched, event);
    }

  private:
    // Static because the constructor calls it for the base class, before this object is complete.
    static BoxLook lookFor(bool focused)
    {
        return focused ? BoxLook{token(&VembaColors::card), token(&VembaColors::accent), 8, 1.5}
                       : BoxLook{token(&VembaColors::card), token(&VembaColors::borderStrong), 8, 1};
    }
};

} // namespace

// The model is initialised first, since the header already asks it for a title. The holders and
// lasting widgets must all exist before the refresh() at the end, which uses them without null
// checks.
ComposeDialog::ComposeDialog(const VembaRepo& repo, DialogServices services, std::function<void()> onClose,
                             std::function<void(const ComposeResult&)> onCreate, QWidget* parent)
    : DialogCard(460, true, parent), m_model(repo), m_services(std::move(services)), m_onCreate(std::move(onCreate))
{
    // Takes a copy of onClose; the Cancel button further down moves the original away, so it has
    // to stay the last user.
    m_header = new DialogHeader(0xE13D, &VembaColors::textSecondary, m_model.headerTitle(), onClose);
    setHeader(m_header);

    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(16, 16, 16, 14);
    l->setSpacing(0);
    l->setAlignment(Qt::AlignTop);
    m_switchHolder = holderIn(l);
    l->addSpacing(14);
    m_titleLabelHolder = holderIn(l);
    m_titleEdit = makeLineInput(sansFont(13.5), QString(), this);
    connect(m_titleEdit, &QLineEdit::textChanged, this, [this](const QString& t) { m_model.title = t; });
    l->addWidget(inputBox(m_titleEdit, token(&VembaColors::borderStrong), 1));
    l->addSpacing(14);
    m_bodyLabelHolder = holderIn(l);
    m_bodyEdit = new GrowingTextEdit(sansFont(13.5), 8, 84, this);
    connect(m_bodyEdit, &QPlainTextEdit::textChanged, this, [this] {
        // Only the button is checked again on each keystroke, not the whole form rebuilt. m_create
        // is made further down, which is fine because the slot first runs when the text changes,
        // after the constructor.
        m_model.body = m_bodyEdit->toPlainText();
        m_create->setAllowed(m_model.canCreate());
    });
    l->addWidget(new FocusBox(m_bodyEdit));
    l->addSpacing(14);
    l->addWidget(new FieldLabel(QStringLiteral("Tags")));
    // The entry passes typed text to the model's enterTag and uses refresh() to show the outcome,
    // so the chips come from the model and not from the input.
    const TagEntry tags = makeTagEntry(
        this, nullptr, 400, [this](const QString& text) { return m_model.enterTag(text); }, [this] { refresh(); });
    m_tagsBox = tags.box;
    m_tagsFlow = tags.flow;
    m_tagInput = tags.input;
    l->addWidget(m_tagsBox);
    m_suggestHolder = holderIn(l);
    l->addSpacing(14);
    l->addWidget(new FieldLabel(QStringLiteral("Attachments")));
    m_attachHolder = holderIn(l);
    setBody(body);

    auto* footer = new DialogFooter;
    auto* vault = new QWidget(footer);
    m_vaultHolder = new QVBoxLayout(vault);
    m_vaultHolder->setContentsMargins(0, 0, 0, 0);
    footer->addLeft(vault);
    footer->addButton(makeDismissButton(QStringLiteral("Cancel"), std::move(onClose), footer));
    m_create = new PrimaryAction(
        popup::glyph::check, QStringLiteral("Create"), [this] { create(); }, footer);
    footer->addButton(m_create);
    setFooter(footer);
    refresh();
}

// Call it after any change to the model that the form should show. The title and text inputs are
// not touched, so their contents and cursors survive.
void ComposeDialog::refresh()
{
    m_header->setLead(m_model.snippet ? 0xE45F : 0xE13D, m_model.headerTitle());

    clearLayout(m_switchHolder);
    m_switchHolder->addWidget(makeSwitchCard(m_model.snippet, QStringLiteral("Save as snippet"),
                                             QStringLiteral("Type its trigger in the picker and it jumps to the top."),
                                             std::nullopt, [this] {
                                                 m_model.snippet = !m_model.snippet;
                                                 refresh();
                                             }));
    clearLayout(m_titleLabelHolder);
    m_titleLabelHolder->addWidget(new FieldLabel(m_model.titleLabel()));
    clearLayout(m_bodyLabelHolder);
    m_bodyLabelHolder->addWidget(new FieldLabel(m_model.bodyLabel()));

    // The input is the one widget in this flow that has to outlive the rebuild. It is taken out
    // before the flow is cleared and added after the chips, so it stays last.
    m_tagsFlow->removeWidget(m_tagInput);
    clearLayout(m_tagsFlow);
    for (const QString& t : m_model.tags())
        m_tagsFlow->addWidget(new TagChip(
            t, 0xE1B2, 12,
            [this, t] {
                // The tag is captured by value, because the loop variable is long gone when the
                // chip is tapped.
                m_model.removeTag(t);
                refresh();
            },
            m_tagsBox));
    m_tagsFlow->addWidget(m_tagInput);
    m_tagInput->show();
    m_tagsFlow->invalidate();

    clearLayout(m_suggestHolder);
    // The gap is added together with the chips, so without suggestions the holder stays empty and
    // leaves no blank strip.
    if (const QStringList s = m_model.suggestions(); !s.isEmpty()) {
        m_suggestHolder->addSpacing(8);
        auto* host = new QWidget;
        auto* flow = new FlowLayout(host, 6);
        for (const QString& t : s)
            flow->addWidget(new SuggestionChip(
                t,
                [this, t] {
                    m_model.takeSuggestion(t);
                    refresh();
                },
                host));
        m_suggestHolder->addWidget(host);
    }

    clearLayout(m_attachHolder);
    const QList<FileToAttach>& files = m_model.attachments();
    for (int i = 0; i < files.size(); ++i) {
        auto* box = new Box({token(&VembaColors::card), token(&VembaColors::border), 8, 1});
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(10, 7, 6, 7);
        row->setSpacing(0);
        row->addWidget(
            new GlyphView(popup::fileIconFor(files[i].name), 15, token(&VembaColors::textSecondary), 0, box));
        row->addSpacing(9);
        // The stretch of 1 gives the name all spare width and keeps the size and the remove glyph
        // at the right edge.
        row->addWidget(new LineText(files[i].name, sansFont(12.5), token(&VembaColors::text), box), 1);
        row->addSpacing(8);
        row->addWidget(
            new LineText(humanBytes(files[i].bytes.size()), monoFont(10.5), token(&VembaColors::textFaint), box));
        row->addSpacing(6);
        auto* remove = new GlyphView(0xE1B2, 14, token(&VembaColors::textSecondary), 0, box);
        // The index is valid because each removal rebuilds the rows. With three files, removing
        // row 1 turns the old row 2 into a new row 1 with its own index.
        remove->setOnTap([this, i] {
            m_model.removeAttachment(i);
            refresh();
        });
        row->addWidget(remove);
        m_attachHolder->addWidget(box);
        m_attachHolder->addSpacing(6);
    }
    // Adds to the 6 already below the last row, which makes 14 between the files and the add
    // button.
    if (!files.isEmpty())
        m_attachHolder->addSpacing(8);
    auto* addRow = new QWidget;
    auto* al = new QHBoxLayout(addRow);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(10);
    al->addWidget(makeAddFilesButton(
        m_model.picking, [this] { pickFiles(); }, addRow));
    if (!files.isEmpty())
        al->addWidget(new LineText(usageText(m_model.attachBytes(), m_model.limit()), monoFont(10.5),
                                   token(&VembaColors::textFaint), addRow));
    al->addStretch(1);
    m_attachHolder->addWidget(addRow);
    // The notice is optional and is read only inside this check; its object name lets it be found
    // among the children.
    if (m_model.notice()) {
        m_attachHolder->addSpacing(6);
        auto* notice = new TextBlock(*m_model.notice(), monoFont(10), &VembaColors::warning);
        notice->setObjectName(QStringLiteral("notice"));
        m_attachHolder->addWidget(notice);
    }

    clearLayout(m_vaultHolder);
    auto* vault = new Hoverable;
    auto* vl = new QHBoxLayout(vault);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(7);
    vl->addWidget(new GlyphView(m_model.toVault ? 0xE16A : 0xE167, 15,
                                m_model.toVault ? token(&VembaColors::accent) : token(&VembaColors::textSecondary), 0,
                                vault));
    vl->addWidget(
        new LineText(QStringLiteral("Save to Vault"), sansFont(12.5), token(&VembaColors::textSecondary), vault));
    vault->setOnTap([this] {
        m_model.toVault = !m_model.toVault;
        refresh();
    });
    m_vaultHolder->addWidget(vault);

    // Other model changes than typing end up here, so the button is checked again too. The refit
    // comes last because it measures the contents built above.
    m_create->setAllowed(m_model.canCreate());
    refit();
}

void ComposeDialog::showEvent(QShowEvent* event)
{
    DialogCard::showEvent(event);
    // A card that is hidden and shown again keeps the focus where it was; only the first showing
    // moves it to the text.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The card opens to be written in: what the user types at once goes into the text.
    m_bodyEdit->setFocus(Qt::OtherFocusReason);
}

// When the model gives no result, nothing happens. The card does not close itself after a success;
// that is left to the host's callback.
void ComposeDialog::create()
{
    if (const std::optional<ComposeResult> r = m_model.create(); r && m_onCreate)
        m_onCreate(*r);
}

void ComposeDialog::pickFiles()
{
    // The attached size is passed as a function, so it can be read when it is needed instead of
    // being fixed at this call. Both remaining callbacks rebuild the form.
    pickFilesInto(
        this, m_services, m_model, [this] { return m_model.attachBytes(); }, [this] { refresh(); },
        [this] { refresh(); });
}

} // namespace vemba
