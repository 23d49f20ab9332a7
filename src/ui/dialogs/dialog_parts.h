#pragma once

#include "theme/tokens.h"
#include "ui/dialogs/logic/attachment_budget.h"
#include "ui/widgets/controls.h"

#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <functional>

class QLineEdit;

namespace vemba {

// A colour taken from the palette in force, so a card follows the theme it sits in.
using ColorOf = std::function<QColor(const VembaColors&)>;
ColorOf token(QRgb VembaColors::*role, qreal alpha = 1);
ColorOf fixedColor(QRgb value);

// How one box of a dialog is drawn; no fill or border when the function is empty.
struct BoxLook {
    ColorOf fill;
    ColorOf border;
    qreal radius = 8;
    qreal borderWidth = 1;
};

// A rounded box that holds a layout of its own; with a tap action it shows the click
// cursor and runs it.
class Box : public Hoverable {
  public:
    explicit Box(BoxLook look, QWidget* parent = nullptr);
    void setLook(BoxLook look);
    const BoxLook& look() const { return m_look; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    BoxLook m_look;
};

// A 1 px line across its width in the palette's border colour, between sections.
class Divider : public QWidget {
  public:
    explicit Divider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// One glyph of the icon font in a square of `box` px (the glyph's own size when 0).
class GlyphView : public Hoverable {
  public:
    GlyphView(char32_t glyph, qreal size, ColorOf color, qreal box = 0, QWidget* parent = nullptr);
    char32_t glyph() const { return m_glyph; }
    // A small button: filled with the ghost hover colour, at this corner radius, while
    // the pointer is over it.
    void setHoverFill(qreal radius) { m_hoverRadius = radius; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    char32_t m_glyph;
    qreal m_size;
    ColorOf m_color;
    qreal m_hoverRadius = -1;
};

// One line of text in a font and a palette colour, ending in an ellipsis when it does
// not fit; optionally struck through.
class LineText : public Hoverable {
  public:
    LineText(QString text, QFont font, ColorOf color, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }
    void setText(const QString& text);
    void setStrikeOut(bool on);
    void setColor(ColorOf color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString m_text;
    QFont m_font;
    ColorOf m_color;
};

// Lays its widgets out left to right and wraps them onto new lines, each line's items
// centred vertically.
class FlowLayout : public QLayout {
  public:
    FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return doLayout(QRect(0, 0, width, 0), true); }
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect& rect) override;

  private:
    int doLayout(const QRect& rect, bool testOnly) const;
    QList<QLayoutItem*> m_items;
    int m_spacing;
};

// Removes every widget of the layout and deletes it once control is back in the event
// loop (the click that asked for the change may come from one of them).
void clearLayout(QLayout* layout);
// The widget, or one it sits in, was taken out by clearLayout and waits for deletion.
bool discarded(const QWidget* w);

// A borderless one-line input; the card gives it its colours when shown.
QLineEdit* makeLineInput(const QFont& font, const QString& hint, QWidget* parent);
// Gives an input the card's text, hint and cursor colours.
void styleInput(QWidget* input, const VembaColors& colors);

// A borderless multi-line input that grows with its text from one line to `maxLines`
// and then scrolls.
class GrowingTextEdit : public QPlainTextEdit {
  public:
    GrowingTextEdit(const QFont& font, int maxLines, int minHeight, QWidget* parent = nullptr);
    // With fill on, it takes whatever height its box gives it.
    void setFill(bool fill);

  private:
    void fit();
    int m_maxLines;
    int m_minHeight;
    bool m_fill = false;
};

// The one place a dialog reaches the desktop: the file picker, the clipboard, the URL
// launcher and the item files. Tests replace each with a recorder.
struct DialogServices {
    // The picked files, none when cancelled; throws VembaError when the picker fails.
    std::function<std::optional<QList<PickedFile>>(QWidget* parent)> pickFiles;
    // Tells the shell a file picker holds the focus, so the window stays up meanwhile.
    std::function<void(bool open)> setFilePickerOpen;
    // Plain text straight onto the clipboard: the app's own write, which is not captured.
    std::function<void(const QString& text)> copyText;
    std::function<bool(const QUrl& url)> openUrl;
    std::function<bool(const QString& path)> openPath;
    // Opens or saves the item's blob; the same operations the popup's rows use.
    std::function<bool(const Vemba& item)> openFile;
    std::function<QString(const Vemba& item)> unavailableMessage;
    // Answers the written path; throws VembaError (its text shown) on failure.
    std::function<QString(const Vemba& item)> saveFile;
    // The folder an attachment is saved into; throws VembaError when there is none.
    std::function<QString()> saveFolder;
    // A short message at the bottom of the popup (the editor's snack bars).
    std::function<void(const QString& text)> snack;
};

// A tag chip of a tags box: the name, then its remove (or lock) glyph.
class TagChip : public Box {
  public:
    TagChip(const QString& tag, char32_t trailing, qreal trailingSize, std::function<void()> onTrailing,
            QWidget* parent = nullptr);
    const QString& tag() const { return m_tag; }
    GlyphView* trailing() const { return m_trailing; }

  private:
    QString m_tag;
    GlyphView* m_trailing;
};

// A suggestion chip: plus glyph and the tag, tapped to add it.
class SuggestionChip : public Box {
  public:
    SuggestionChip(const QString& tag, std::function<void()> onTap, QWidget* parent = nullptr);
    const QString& tag() const { return m_tag; }

  private:
    QString m_tag;
};

// The "Add files" button of the editor and compose: "Adding…" while the picker is open.
Box* makeAddFilesButton(bool picking, std::function<void()> onTap, QWidget* parent = nullptr);

// A switch row: check-box glyph, a heading and a line under it.
Box* makeSwitchCard(bool on, const QString& heading, const QString& detail, std::optional<char32_t> trailing,
                    std::function<void()> onTap, QWidget* parent = nullptr);

// What a file picker gave: the files (none when cancelled), or why it failed.
struct FilePick {
    std::optional<QList<PickedFile>> files;
    std::optional<QString> failure;
};
// Runs the picker over `owner` with the shell told that a picker holds the focus, then
// brings the owner's window back. The owner may be gone when this returns.
FilePick runFilePicker(QWidget* owner, const DialogServices& services);
// What fits of a pick under the budget (`used` of `limit` taken), or why that failed.
// Files still to be read are read on a worker thread, `done` answering back on this one
// unless `owner` is gone by then; otherwise `done` runs at once.
struct PickTaken {
    std::optional<PickOutcome> outcome;
    QString failure;
};
void takePicked(QObject* owner, const QList<PickedFile>& files, qint64 used, qint64 limit,
                std::function<void(const PickTaken&)> done);
// Ends a pick on a dialog's model: what fitted joins its files, a failure becomes its
// message, and a cancelled pick (none) leaves both as they were.
template <class Model> void endPick(Model& model, const std::optional<PickTaken>& taken)
{
    if (taken && taken->outcome)
        model.addAccepted(*taken->outcome);
    else if (taken)
        model.pickFailed(taken->failure);
    model.picking = false;
}
// The "Add files" road of a dialog whose model takes files: the picker, then what fits
// under the budget (`usedBytes` of the model's limit) read and joined. `showPicking`
// redraws the button as "Adding…", which stays while the files are read; `refresh`
// redraws the dialog at the end. A cancelled pick leaves the list and its notice.
template <class Dialog, class Model>
void pickFilesInto(Dialog* dialog, const DialogServices& services, Model& model, std::function<qint64()> usedBytes,
                   std::function<void()> showPicking, std::function<void()> refresh)
{
    if (model.picking)
        return;
    model.picking = true;
    showPicking();
    QPointer<Dialog> self(dialog);
    const FilePick pick = runFilePicker(dialog, services);
    if (!self)
        return;
    auto finish = [&model, refresh](const std::optional<PickTaken>& taken) {
        endPick(model, taken);
        refresh();
    };
    if (pick.failure)
        return finish(PickTaken{std::nullopt, *pick.failure});
    if (!pick.files)
        return finish(std::nullopt);
    takePicked(dialog, *pick.files, usedBytes(), model.limit(), finish);
}

// The tags field of the editor and compose: chips flow inside a bordered box, with a
// text input at their end that grows with what is typed up to `maxInputWidth`. Return
// hands the typed text to `enter`, which answers whether the tags changed; `changed`
// then redraws the chips.
struct TagEntry {
    Box* box = nullptr;
    FlowLayout* flow = nullptr;
    QLineEdit* input = nullptr;
};
TagEntry makeTagEntry(QWidget* owner, QWidget* boxParent, int maxInputWidth, std::function<bool(const QString&)> enter,
                      std::function<void()> changed);

} // namespace vemba
