/*
 * Builds the General settings page as a column of rows and runs the recording of shortcuts.
 * Controls write to the LocalDeskRepo through its setters, and callbacks handed to bind() read the
 * preferences back into the widgets, so the repo stays the one source of what is shown. For a
 * shortcut, "Change" starts the recorder for a slot, the row swaps its keys for a RecordField, and
 * that field's key presses go through recordKey() to the recorder. showRecorder() then brings the
 * rows in line with the recorder's state. Recording has to end through the recorder, by a stored
 * chord or a cancel, since the app's global hotkeys depend on it.
 */
#include "ui/settings/general_pane.h"

#include "desk/local_desk_repo.h"
#include "platform/global_hotkey_service.h"
#include "platform/platform_bridge.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_rows.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace vemba::settings {

namespace {

constexpr char32_t kKeyboardIcon = 0xE297;
constexpr char32_t kRefreshIcon = 0xE145;

// Both the field's width and its painting take the text from here, so a longer wording widens the
// field along with it.
QString recordingText()
{
    return QStringLiteral("Press a shortcut…  (Esc to cancel)");
}

// One key of a shortcut.
QWidget* chip(const QString& text)
{
    auto* box = new Box({[](const VembaColors& c) { return tokenColor(c.isDark ? c.inset : c.card); },
                         token(&VembaColors::border), 6, 1});
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(9, 5, 9, 5);
    l->addWidget(new LineText(text, monoFont(12), token(&VembaColors::text)));
    // Fixed both ways, so the chip keeps the size of its text and margins and does not stretch
    // with the row.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

} // namespace

// The field that takes the chord while a row records: it holds the keyboard focus and
// passes every key press to the recorder; a click on it, or losing the focus, ends
// recording with the old chord.
class RecordField final : public Hoverable {
  public:
    RecordField(GeneralPane& pane, HotkeySlot slot) : m_pane(pane), m_slot(slot)
    {
        setObjectName(QStringLiteral("recordField"));
        setFocusPolicy(Qt::StrongFocus);
        setOnTap([this] { m_pane.cancelRecording(); });
        const QFontMetricsF fm(monoFont(11));
        // The width is the text rounded up plus 26: paintEvent() leaves 12 free on either side,
        // which uses 24 and keeps 2 to spare. A text 200.3 wide gives 201 + 26 = 227, and 203
        // remain for drawing it.
        setFixedSize(int(std::ceil(fm.horizontalAdvance(recordingText()))) + 26,
                     int(std::ceil(fm.height())) + 14);
    }

  protected:
    bool event(QEvent* e) override
    {
        // Qt asks with ShortcutOverride before it matches a key against the window's shortcuts.
        // Accepting it makes the key arrive as an ordinary KeyPress, so a chord that is also a
        // shortcut inside the app can still be recorded.
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();
            return true;
        }
        // Tab and Shift+Tab are chords here, not focus moves.
        if (e->type() == QEvent::KeyPress) {
            // Called directly because QWidget::event() would use Tab to move the focus before
            // keyPressEvent() saw it.
            keyPressEvent(static_cast<QKeyEvent*>(e));
            return true;
        }
        return Hoverable::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // An ignored press travels on to the parent widgets, so a key is accepted here just when
        // the recorder used it.
        if (m_pane.recordKey(*e))
            e->accept();
        else
            e->ignore();
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        // The slot is checked because this also runs when present() itself moves the focus. If
        // recording passes from one row to another, the first field loses the focus while the
        // recorder already works on the second slot; cancelling without the check would end that
        // new recording.
        Hoverable::focusOutEvent(e);
        // The window went to the back, or the focus moved elsewhere: the app must not
        // stay without its hotkeys.
        if (m_pane.recorder().isRecording(m_slot))
            m_pane.cancelRecording();
    }
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel on each side, so that a thin outline centred on this rectangle
        // is not cut off at the widget's edge. A field 227 wide is filled from 0.5 to 226.5.
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, tokenColor(c.selection),
                    tokenAt(c.accent, 0.6));
        p.setFont(monoFont(11));
        p.setPen(tokenColor(c.accent));
        p.drawText(QRectF(rect()).adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, recordingText());
    }

  private:
    // Held by reference and used from event handlers, so the pane has to outlive the field.
    GeneralPane& m_pane;
    HotkeySlot m_slot;
};

// One shortcut row: its title and line on the left, the chord's keys and "Change" on
// the right, or the recording field while it records.
class HotkeyRowView final : public SettingsRow {
  public:
    // Lays out the widgets with empty texts; present() fills them and decides which are visible.
    // Keys, button and field sit side by side in the same layout, and switching between them is
    // just a matter of showing and hiding.
    HotkeyRowView(GeneralPane& pane, HotkeySlot slot) : m_pane(pane), m_slot(slot)
    {
        // The cast is unchecked: it relies on the base row's content() being a horizontal layout.
        auto* l = static_cast<QHBoxLayout*>(content());
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        m_title = new LineText(QString(), sansFont(13), token(&VembaColors::text));
        // The line in the muted colour or, for a refusal or failure, the failure line.
        m_line = new TextBlock(QString(), sansFont(11.5), &VembaColors::textMuted);
        m_dangerLine = failureLine(QString(), sansFont(11.5));
        m_line->setObjectName(QStringLiteral("line"));
        m_dangerLine->setObjectName(QStringLiteral("dangerLine"));
        column->addWidget(m_title);
        column->addWidget(m_line);
        column->addWidget(m_dangerLine);
        l->addLayout(column, 1);
        l->addSpacing(16);
        m_chips = new QWidget;
        m_chips->setObjectName(QStringLiteral("chips"));
        m_chipLayout = new QHBoxLayout(m_chips);
        m_chipLayout->setContentsMargins(0, 0, 0, 0);
        m_chipLayout->setSpacing(4);
        l->addWidget(m_chips, 0, Qt::AlignVCenter);
        l->addSpacing(10);
        m_change = btn(QStringLiteral("Change"), std::nullopt, [this] {
            // The recorder starts first because the rows take their state from it; refreshing
            // before that would still show the keys and the button.
            m_pane.recorder().start(m_slot);
            m_pane.refresh();
        });
        m_change->setObjectName(QStringLiteral("change"));
        l->addWidget(m_change, 0, Qt::AlignVCenter);
        m_field = new RecordField(pane, slot);
        // Hidden explicitly, because Qt shows a child that was not hidden this way together with
        // its parent, and the field would then appear beside "Change".
        m_field->hide();
        l->addWidget(m_field, 0, Qt::AlignVCenter);
    }

    HotkeySlot slot() const { return m_slot; }
    RecordField* field() const { return m_field; }
    QStringList chips() const { return m_shownChips; }
    // present() sets the text of just one of the two widgets, and the other keeps its earlier
    // text. The flag therefore decides which one is current.
    QString line() const { return m_lineDanger ? m_dangerLine->text() : m_line->text(); }
    bool lineIsDanger() const { return m_lineDanger; }

    // Brings the row in line with the given state and may be called repeatedly with the same
    // values: the keys are rebuilt and the focus is moved only on a change. The error is the
    // recorder's for this slot, if it has one, and hotkeyRowLine() weighs it against the row's own
    // info.
    void present(const HotkeyRowInfo& info, bool recording, const std::optional<QString>& error)
    {
        setObjectName(QStringLiteral("hotkey:") + info.failureName);
        m_title->setText(info.label);
        const HotkeyRowLine line = hotkeyRowLine(info, error);
        m_lineDanger = line.danger;
        if (line.danger)
            m_dangerLine->setText(line.text);
        else
            m_line->setText(line.text);
        m_line->setVisible(!line.danger);
        m_dangerLine->setVisible(line.danger);
        // Compared with what is on screen, so a refresh caused by some other setting does not
        // destroy and recreate the key widgets. At first the list and the layout are both empty,
        // which agree as well.
        if (info.binding.chips() != m_shownChips) {
            m_shownChips = info.binding.chips();
            clearLayout(m_chipLayout);
            for (const QString& part : m_shownChips)
                m_chipLayout->addWidget(chip(part));
        }
        m_chips->setVisible(!recording);
        // Done before the focus is handed over below, since a button that is still hidden could
        // not take the keyboard at that moment.
        m_change->setVisible(!recording);
        // isVisibleTo() asks whether the field is shown within this row, even while the page
        // itself is hidden; isVisible() would answer no then and make every call look like a
        // change. Acting just on a change also keeps later refreshes from pulling the focus back
        // to the field.
        if (recording != m_field->isVisibleTo(this)) {
            // A hidden field hands the keyboard to the next control in the chain, which is
            // the next row's; it stays on this row, on the button that records again.
            if (!recording && m_field->hasFocus())
                m_change->setFocus(Qt::OtherFocusReason);
            // Shown first and focused second. Hiding "Change" may have pushed the focus on to
            // another control, and without the focus the field would receive no key presses.
            m_field->setVisible(recording);
            if (recording)
                m_field->setFocus(Qt::OtherFocusReason);
        }
    }

  private:
    GeneralPane& m_pane;
    HotkeySlot m_slot;
    LineText* m_title;
    TextBlock* m_line;
    MarkedLine* m_dangerLine;
    bool m_lineDanger = false;
    QWidget* m_chips;
    QHBoxLayout* m_chipLayout;
    GhostButton* m_change;
    RecordField* m_field;
    // The keys m_chipLayout holds now; update both together, or present() will skip a rebuild that
    // is needed.
    QStringList m_shownChips;
};

// Hands the recorder its four links to the outside: release the global hotkeys, have them
// registered again, try a chord, and store a chord. The callbacks hold the view by reference, so
// it must outlive the pane.
GeneralPane::GeneralPane(SettingsView& view)
    : SettingsPane(view), m_recorder({
                              [&view] {
                                  if (view.services().hotkeys)
                                      view.services().hotkeys->unregisterAll();
                              },
                              [&view] {
                                  // Nothing is registered here: the repo's onHotkeysChanged
                                  // handler is told instead, and without a handler this does
                                  // nothing.
                                  if (view.repo().onHotkeysChanged)
                                      view.repo().onHotkeysChanged();
                              },
                              [&view](const HotkeyBinding& binding) -> std::optional<QString> {
                                  GlobalHotkeyService* hotkeys = view.services().hotkeys;
                                  // Without a hotkey service there is nothing to try against, so
                                  // the chord counts as free and can still be stored.
                                  if (!hotkeys)
                                      return std::nullopt;
                                  QString error;
                                  // The chord is tried by really registering it, with an action
                                  // that does nothing. A failure returns the service's own error
                                  // text.
                                  if (!hotkeys->registerHotKey(binding.toHotKey(), [] {}, &error))
                                      return error;
                                  // Takes the trial registration back, and with it any other
                                  // hotkey the service holds. Those work again only after they are
                                  // registered anew.
                                  hotkeys->unregisterAll();
                                  return std::nullopt;
                              },
                              [&view](HotkeySlot slot, const HotkeyBinding& binding) {
                                  LocalDeskRepo& repo = view.repo();
                                  switch (slot) {
                                  case HotkeySlot::history:
                                      return repo.setHistoryHotkey(binding);
                                  case HotkeySlot::mini:
                                      return repo.setMiniHotkey(binding);
                                  case HotkeySlot::capture:
                                      return repo.setCaptureHotkey(binding);
                                  case HotkeySlot::promote:
                                      return repo.setPromoteHotkey(binding);
                                  default:
                                      // The quick paste setter takes an index from zero: quick1
                                      // gives 0 and the slot after it 1. This needs the quick
                                      // slots to be consecutive in the enum. A slot of another
                                      // kind needs its own case above, or it would land here with
                                      // a wrong index.
                                      return repo.setQuickPasteHotkey(int(slot) - int(HotkeySlot::quick1), binding);
                                  }
                              },
                          })
{
}

GeneralPane::~GeneralPane() = default;

void GeneralPane::leaving()
{
    // Called whether or not a row is recording, so a page that is left does not keep a recording
    // open.
    cancelRecording();
}

void GeneralPane::cancelRecording()
{
    // Every way out shows the row as it now is: the chord's keys and "Change" again.
    m_recorder.cancel();
    showRecorder();
}

QList<HotkeyRowInfo> GeneralPane::currentRows() const
{
    // Worked out anew on each call from the preferences and the failed registrations, so callers
    // do not hold on to an old list.
    return hotkeyRows(repo().prefs(), repo().failedHotkeys());
}

// Builds the full set of held keys for one press and gives it to the recorder. Answers false when
// no row records or when the recorder had no use for the key, and the field then lets the event
// pass on.
bool GeneralPane::recordKey(const QKeyEvent& event)
{
    if (!m_recorder.recording())
        return false;
    KeyDown press;
    // Without this service the press starts out as a default one and gains nothing but the
    // modifiers added below.
    if (view().services().keyDown)
        press = view().services().keyDown(event);
    // The keyboard's state is read when the event is handled, which may be after a
    // quick chord's modifiers were let go; the event itself says what was held.
    const struct {
        Qt::KeyboardModifier flag;
        qint64 left;
        qint64 right;
    } modifiers[] = {{Qt::ControlModifier, hid::leftControl, hid::rightControl},
                     {Qt::ShiftModifier, hid::leftShift, hid::rightShift},
                     {Qt::AltModifier, hid::leftAlt, hid::rightAlt},
                     {Qt::MetaModifier, hid::leftMeta, hid::rightMeta}};
    // Adds a modifier the event reports but the keyboard state lacks. If Ctrl+Shift+K was let go
    // quickly and the state holds just K, the left Ctrl and left Shift are added. The event does
    // not tell the sides apart, so left stands in; a right key already in the list is kept and no
    // left one joins it.
    for (const auto& m : modifiers)
        if ((event.modifiers() & m.flag) && !press.heldUsages.contains(m.left) && !press.heldUsages.contains(m.right))
            press.heldUsages << m.left;
    const bool escape = event.key() == Qt::Key_Escape;
    // The recorder gets the current rows along with the press, so it judges the chord against the
    // bindings as they are now.
    const auto outcome = m_recorder.onKey(press, escape, event.isAutoRepeat(), currentRows());
    // A stored chord has notified already; the rest changes only the recorder.
    showRecorder();
    return outcome == ShortcutRecorder::KeyOutcome::handled;
}

// Matches rows to infos by slot and not by position, so the order of either list does not matter.
// A row whose slot is missing from the infos stays as it was.
void GeneralPane::showRecorder()
{
    const QList<HotkeyRowInfo> rows = currentRows();
    for (HotkeyRowView* row : m_hotkeyRows)
        for (const HotkeyRowInfo& info : rows)
            if (info.slot == row->slot())
                row->present(info, m_recorder.isRecording(info.slot), m_recorder.errorOf(info.slot));
}

void GeneralPane::build(QVBoxLayout* column)
{
    LocalDeskRepo& r = repo();
    // Makes a row whose value is read from the preferences twice over: once now for its first
    // state, and again in the bound callback. That callback outlives build(), so it copies the row
    // pointer and the reader instead of referring to locals.
    auto toggle = [&](ToggleRowSpec spec, std::function<bool(const DeskPreferences&)> read) {
        spec.value = read(r.prefs());
        ToggleRow* row = toggleRow(std::move(spec));
        bind([this, row, read] { row->setValue(read(repo().prefs())); });
        column->addWidget(row);
    };
    // A plain pointer for the setters to copy, as they run long after build() has returned.
    LocalDeskRepo* rp = &r;

    column->addWidget(sectionLabel(QStringLiteral("General")));
    toggle({.label = QStringLiteral("Launch Vemba at login"),
            .setter = [rp](bool on) { rp->setLaunchAtLogin(on); },
            .sub = QStringLiteral("Start capturing the moment you sign in.")},
           [](const DeskPreferences& p) { return p.launchAtLogin; });

    // The list holds plain pointers, so it starts afresh with the rows made here; showRecorder()
    // would otherwise still reach rows from an earlier build.
    m_hotkeyRows.clear();
    for (const HotkeyRowInfo& info : currentRows()) {
        auto* row = new HotkeyRowView(*this, info.slot);
        m_hotkeyRows << row;
        column->addWidget(row);
    }
    bind([this] { showRecorder(); });
    // The rows were made with empty texts, and this fills them at once.
    showRecorder();

    toggle({.label = QStringLiteral("Show icon in the tray"),
            .setter = [rp](bool on) { rp->setShowTrayIcon(on); },
            .sub = QStringLiteral("Hide it to run purely from the hotkey.")},
           [](const DeskPreferences& p) { return p.showTray; });

    // Appearance.
    {
        auto* row = new SettingsRow;
        auto* l = static_cast<QHBoxLayout*>(row->content());
        l->addWidget(titleText(QStringLiteral("Appearance")), 1);
        // The control knows just segment numbers. Labels, appearanceSegment() and
        // appearanceValues() must therefore share one order: a tap on the second segment passes 1
        // and stores appearanceValues().at(1), and the bound callback turns the stored value back
        // into 1.
        auto* seg = new SettingsSegmented(appearanceLabels(), appearanceSegment(r.prefs().appearance),
                                          [rp](int i) { rp->setAppearance(appearanceValues().at(i)); });
        seg->setObjectName(QStringLiteral("appearance"));
        l->addWidget(seg, 0, Qt::AlignVCenter);
        bind([this, seg] { seg->setSelected(appearanceSegment(repo().prefs().appearance)); });
        column->addWidget(row);
    }
    // Popup size.
    {
        auto* row = new SettingsRow;
        auto* l = static_cast<QHBoxLayout*>(row->content());
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        text->addWidget(titleText(QStringLiteral("Popup size")));
        text->addWidget(subText(QStringLiteral("How tall the history popup opens. Mini shows just the last few items.")));
        l->addLayout(text, 1);
        l->addSpacing(16);
        // The same rule as for the appearance: labels, values and the segment lookup have to agree
        // in order and length, since at() needs a valid index.
        auto* seg = new SettingsSegmented(popupSizeLabels(), popupSizeSegment(r.prefs().popupSize),
                                          [rp](int i) { rp->setPopupSize(popupSizeValues().at(i)); });
        seg->setObjectName(QStringLiteral("popupSize"));
        l->addWidget(seg, 0, Qt::AlignVCenter);
        bind([this, seg] { seg->setSelected(popupSizeSegment(repo().prefs().popupSize)); });
        column->addWidget(row);
    }

    toggle({.label = QStringLiteral("Paste directly on select"),
            .setter = [rp](bool on) { rp->setPasteOnSelect(on); },
            .sub = QStringLiteral("Copy and paste into the frontmost app in one press.")},
           [](const DeskPreferences& p) { return p.pasteOnSelect; });
    toggle({.label = QStringLiteral("Show vault animation"),
            .setter = [rp](bool on) { rp->setVaultAnimation(on); },
            .sub = QStringLiteral("Show the gemstone flourish for vault feedback.")},
           [](const DeskPreferences& p) { return p.vaultAnimation; });
    toggle({.label = QStringLiteral("Play sound on promotion"),
            .setter = [rp](bool on) { rp->setPromotionSound(on); },
            .sub = QStringLiteral("Use the bundled Vemba WAV only when an item is promoted.")},
           [](const DeskPreferences& p) { return p.promotionSound; });

    // Synthetic input: what pasting into other apps needs here.
    column->addWidget(sectionLabel(QStringLiteral("Accessibility")));
    {
        auto* row = new SettingsRow(true);
        auto* outer = static_cast<QHBoxLayout*>(row->content());
        auto* col = new QVBoxLayout;
        col->setSpacing(0);
        auto* first = new QHBoxLayout;
        first->setSpacing(0);
        first->addWidget(new GlyphView(kKeyboardIcon, 17, token(&VembaColors::textSecondary)));
        first->addSpacing(10);
        first->addWidget(titleText(QStringLiteral("Let Vemba paste for you")), 1);
        auto* status = new LineText(QString(), monoFont(10.5), token(&VembaColors::textMuted));
        status->setObjectName(QStringLiteral("accessibilityStatus"));
        first->addWidget(status);
        col->addLayout(first);
        col->addSpacing(6);
        col->addWidget(subText(QStringLiteral("Vemba pastes by sending the paste keystroke through the X server's "
                                              "input-test extension (XTest). It uses it to paste the item you pick "
                                              "straight into the app you were just in, and to grab your selection "
                                              "when you press the save & annotate hotkey."),
                               1.45));
        col->addSpacing(4);
        col->addWidget(subText(QStringLiteral("Everything else works without it. Picking an item still copies it, "
                                              "you just press Ctrl+V yourself."),
                               1.45));
        col->addSpacing(10);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        SettingsView* v = &view();
        auto* recheck = btn(QStringLiteral("Re-check"), kRefreshIcon, [v] { v->refreshAccessibility(); });
        recheck->setObjectName(QStringLiteral("recheck"));
        buttons->addWidget(recheck);
        buttons->addStretch(1);
        col->addLayout(buttons);
        outer->addLayout(col, 1);
        // One function gives both the first state and the later updates. It asks the view again
        // each time it runs, so the status does not stay at what held when the page was built. A
        // tone that is neither accent nor warning is shown muted.
        auto present = [this, status] {
            const AccessibilityStatus s = accessibilityStatus(view().inputInjectionAllowed());
            status->setText(s.text);
            status->setColor(s.tone == StatusTone::accent    ? token(&VembaColors::accent)
                             : s.tone == StatusTone::warning ? token(&VembaColors::warning)
                                                             : token(&VembaColors::textMuted));
        };
        present();
        bind(present);
        column->addWidget(row);
    }

    column->addWidget(sectionLabel(QStringLiteral("Power features")));
    toggle({.label = QStringLiteral("Multi-select to combine"),
            .setter = [rp](bool on) { rp->setMultiCombine(on); },
            .sub = QStringLiteral("Pick several history items, then paste them as one block.")},
           [](const DeskPreferences& p) { return p.multiCombine; });
    toggle({.label = QStringLiteral("Clip reminders"),
            .setter = [rp](bool on) { rp->setReminders(on); },
            .sub = QStringLiteral("Set a reminder on any item and get a nudge later.")},
           [](const DeskPreferences& p) { return p.reminders; });
    // The closing row of the page carries .last; a row added below it should take that flag over.
    // The fields are named in the struct's own order, as C++ requires, which is why .last comes
    // before .sub.
    toggle({.label = QStringLiteral("Open history at the cursor"),
            .setter = [rp](bool on) { rp->setPasteAtCaret(on); },
            .last = true,
            .sub = QStringLiteral("Summon the picker near your text cursor when we can.")},
           [](const DeskPreferences& p) { return p.pasteAtCaret; });
}

} // namespace vemba::settings
