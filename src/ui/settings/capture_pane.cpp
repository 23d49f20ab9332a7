/*
 * Fills the capture section of the settings with preference switches, a size limit and a list of
 * blocked apps with a picker of open ones. The switches and the slider write straight to the repo,
 * and callbacks handed to `bind` read the preferences back into the widgets, so the repo stays the
 * one source of the values. The blocklist area is instead cleared and drawn anew, but only when a
 * text built from the blocklist and the picker's state differs from the last one drawn. The
 * picker's loading runs in two steps, with a redraw after each.
 */
#include "ui/settings/capture_pane.h"

#include "desk/local_desk_repo.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_rows.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/kit_scrollbar.h"
#include "ui/widgets/paint.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vemba::settings {

namespace {

// These code points lie in Unicode's private use area, so they show as icons only in a font that
// assigns glyphs to them.
constexpr char32_t kImageIcon = 0xE0F6;
constexpr char32_t kFileIcon = 0xE0C0;
constexpr char32_t kVaultIcon = 0xE58F;
constexpr char32_t kCloseIcon = 0xE1B2;
constexpr char32_t kPlusIcon = 0xE13D;
constexpr char32_t kRefreshIcon = 0xE145;
constexpr char32_t kAppIcon = 0xE426;

// A glyph whose colour changes while the pointer is over it.
class HoverGlyph final : public GlyphView {
  public:
    // The colour function captures `this` while the base is still being constructed, so it must
    // not run before construction ends. It asks `hovered()` on every call instead of storing a
    // colour.
    HoverGlyph(char32_t glyph, qreal size, QRgb VembaColors::*normal, QRgb VembaColors::*hover)
        : GlyphView(glyph, size, [this, normal, hover](const VembaColors& c) {
              return tokenColor(hovered() ? c.*hover : c.*normal);
          })
    {
    }
};

// One blocked app: its key and a remove mark.
QWidget* blockedChip(const QString& key, std::function<void()> onRemove)
{
    auto* box = new Box({token(&VembaColors::card),
                         [](const VembaColors& c) { return c.isDark ? QColor() : tokenColor(c.border); }, 6, 1});
    box->setObjectName(QStringLiteral("blocked:") + key);
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(9, 4, 6, 4);
    l->setSpacing(5);
    l->addWidget(new LineText(key, monoFont(11.5), token(&VembaColors::text)));
    auto* remove = new HoverGlyph(kCloseIcon, 12, &VembaColors::textMuted, &VembaColors::dangerText);
    // Every chip uses this same name for its mark, so look it up inside one chip, which is found
    // by its key.
    remove->setObjectName(QStringLiteral("remove"));
    remove->setOnTap(std::move(onRemove));
    l->addWidget(remove);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// One app of the picker: icon, key, title and, under the pointer, a plus.
class CandidateRow final : public Box {
  public:
    // The background function gives an invalid QColor unless the pointer is over the row, so a
    // resting row has no fill colour of its own.
    CandidateRow(const RunningApp& app, std::function<void()> onAdd)
        : Box({[this](const VembaColors& c) { return hovered() ? tokenColor(c.hover) : QColor(); }, {}, 6, 1})
    {
        setObjectName(QStringLiteral("candidate:") + app.key);
        setOnTap(std::move(onAdd));
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(8, 6, 8, 6);
        l->setSpacing(0);
        l->addWidget(new GlyphView(kAppIcon, 13, token(&VembaColors::textMuted)));
        l->addSpacing(8);
        l->addWidget(new LineText(app.key, monoFont(11.5), token(&VembaColors::text)));
        l->addSpacing(10);
        auto* title = new LineText(app.title, sansFont(11), token(&VembaColors::textHint));
        // With the Ignored policy the title's own width does not count, so a long window title
        // cannot widen the list, which has no horizontal scroll bar. The stretch of 1 gives it
        // whatever room the key leaves.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        l->addWidget(title, 1);
        m_plus = new GlyphView(kPlusIcon, 13, token(&VembaColors::accent));
        // A hidden widget takes no room in the layout by default, so the title narrows a little
        // when the plus appears.
        m_plus->setVisible(false);
        l->addWidget(m_plus);
        connect(this, &Hoverable::hoveredChanged, this, [this](bool on) {
            m_plus->setVisible(on);
            update();
        });
    }

  private:
    GlyphView* m_plus;
};

} // namespace

CapturePane::CapturePane(SettingsView& view) : SettingsPane(view) {}

void CapturePane::build(QVBoxLayout* column)
{
    // The setters below keep this raw pointer, so the repo has to outlive the rows.
    LocalDeskRepo* rp = &repo();
    // Adds one switch row. The same `read` function supplies the first value and every later
    // refresh, so the two cannot disagree. The lambda captures by reference and is good only
    // during this call, while the bound callback copies `row` and `read` because it runs after
    // `build` has returned.
    auto toggle = [&](ToggleRowSpec spec, std::function<bool(const DeskPreferences&)> read) {
        spec.value = read(rp->prefs());
        ToggleRow* row = toggleRow(std::move(spec));
        bind([this, row, read] { row->setValue(read(repo().prefs())); });
        column->addWidget(row);
    };

    column->addWidget(sectionLabel(QStringLiteral("Capture")));
    toggle({.label = QStringLiteral("Capture text"), .setter = [rp](bool on) { rp->setCaptureText(on); },
            .leadingTx = true},
           [](const DeskPreferences& p) { return p.captureTextEnabled; });
    toggle({.label = QStringLiteral("Capture images"), .setter = [rp](bool on) { rp->setCaptureImages(on); },
            .leading = kImageIcon},
           [](const DeskPreferences& p) { return p.captureImagesEnabled; });
    toggle({.label = QStringLiteral("Capture files"), .setter = [rp](bool on) { rp->setCaptureFiles(on); },
            .leading = kFileIcon},
           [](const DeskPreferences& p) { return p.captureFilesEnabled; });
    toggle({.label = QStringLiteral("Detect & mask secrets"), .setter = [rp](bool on) { rp->setMaskSecrets(on); },
            .recommended = true, .sub = QStringLiteral("API keys, tokens & card numbers are masked in the list.")},
           [](const DeskPreferences& p) { return p.maskSecrets; });
    toggle({.label = QStringLiteral("Clear clipboard 30 s after copying a secret"),
            .setter = [rp](bool on) { rp->setClearSecretClipboard(on); },
            .recommended = true,
            .sub = QStringLiteral("The secret is scrubbed unless you’ve copied something else since.")},
           [](const DeskPreferences& p) { return p.clearSecretClipboard; });
    toggle({.label = QStringLiteral("Save everything to Vault"), .setter = [rp](bool on) { rp->setAutoVault(on); },
            .leading = kVaultIcon,
            .sub = QStringLiteral("Auto-save every capture to your Vault so nothing expires. Turning this on also "
                                  "saves everything already in your history.")},
           [](const DeskPreferences& p) { return p.autoVault; });

    // The largest item.
    {
        auto* row = new SettingsRow;
        // The cast relies on `content()` being a QHBoxLayout; `addLayout` with a stretch, used
        // below, belongs to the box layouts and not to plain QLayout.
        auto* l = static_cast<QHBoxLayout*>(row->content());
        auto* col = new QVBoxLayout;
        col->setSpacing(0);
        col->addWidget(titleText(QStringLiteral("Max item size")));
        col->addSpacing(2);
        col->addWidget(subText(QStringLiteral("Skip captures larger than this. Bigger files are kept as a path only.")));
        col->addSpacing(10);
        // The value reads on the slider's own line, right after its end, where the knob
        // points to it.
        auto* sliderLine = new QHBoxLayout;
        sliderLine->setContentsMargins(0, 0, 0, 0);
        sliderLine->setSpacing(0);
        // Moving the slider only stores the preference. The text beside it is set by the callback
        // bound below, so it shows the stored value and not the knob's raw position.
        auto* slider = new SizeSlider(rp->prefs().maxItemMb, [rp](int mb) { rp->setMaxItemMb(mb); });
        slider->setObjectName(QStringLiteral("maxSize"));
        sliderLine->addWidget(slider, 1, Qt::AlignVCenter);
        sliderLine->addSpacing(16);
        col->addLayout(sliderLine);
        l->addLayout(col, 1);
        auto* value = new LineText(maxSizeText(rp->prefs().maxItemMb), monoFont(12), token(&VembaColors::text));
        value->setObjectName(QStringLiteral("maxSizeValue"));
        // As wide as its text, at the right end of the box.
        value->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* valueBox = new QWidget;
        valueBox->setObjectName(QStringLiteral("maxSizeBox"));
        auto* vl = new QHBoxLayout(valueBox);
        vl->setContentsMargins(0, 0, 0, 0);
        vl->addStretch(1);
        vl->addWidget(value);
        // A fixed width keeps the slider's right end still while the text grows or shrinks.
        valueBox->setFixedWidth(56);
        sliderLine->addWidget(valueBox, 0, Qt::AlignVCenter);
        bind([this, slider, value] {
            slider->setMb(repo().prefs().maxItemMb);
            value->setText(maxSizeText(repo().prefs().maxItemMb));
        });
        column->addWidget(row);
    }

    // The apps never captured from.
    auto* row = new SettingsRow(true);
    // The blocklist gets a widget and column of its own, so a redraw can empty it without touching
    // the row around it.
    auto* holder = new QWidget;
    m_blockColumn = new QVBoxLayout(holder);
    m_blockColumn->setContentsMargins(0, 0, 0, 0);
    m_blockColumn->setSpacing(0);
    row->content()->addWidget(holder);
    column->addWidget(row);
    m_blockShape.clear();
    fillBlocklist();
    bind([this] { fillBlocklist(); });
}

// Sums up what the blocklist area would show. With "a" and "b" blocked, the picker closed and no
// candidates, the lines are a, b, |, 0, 0; opening it turns the first 0 into 1. Candidates add
// their keys only, so a changed window title alone causes no redraw. Anything new that the area
// draws from must be added here, or its changes will not appear.
QString CapturePane::blocklistShape() const
{
    QStringList parts = repo().prefs().captureBlocklist;
    parts << QStringLiteral("|") << QString::number(m_picker.open()) << QString::number(m_picker.loading());
    for (const RunningApp& app : m_picker.candidates(repo().prefs().captureBlocklist))
        parts << app.key;
    return parts.join(QLatin1Char('\n'));
}

void CapturePane::fillBlocklist()
{
    const QString shape = blocklistShape();
    // The preferences callback lands here for unrelated changes too, and returning keeps the
    // widgets and the picker's scroll position. The count check lets a fresh, empty column through
    // even if the shape matches.
    if (shape == m_blockShape && m_blockColumn->count() > 0)
        return;
    m_blockShape = shape;
    // Comes before the clearing, while the old content still gives the page its height.
    keepScroll();
    // A tap on Done, itself inside this column, leads here while its handler is still running, so
    // the cleared widgets have to survive until that handler returns.
    clearLayout(m_blockColumn);
    LocalDeskRepo* rp = &repo();

    m_blockColumn->addWidget(titleText(QStringLiteral("Never capture from"), 13.5, 500));
    m_blockColumn->addSpacing(3);
    m_blockColumn->addWidget(subText(QStringLiteral("Copies from these apps never enter Vemba. Good for password "
                                                    "managers.")));
    m_blockColumn->addSpacing(10);

    auto* wrap = new QWidget;
    auto* flow = new FlowLayout(wrap, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const QString& key : blockedChips(rp->prefs().captureBlocklist))
        flow->addWidget(blockedChip(key, [rp, key] { rp->removeCaptureBlock(key); }));
    if (!m_picker.open()) {
        auto* add = btn(QStringLiteral("Add app…"), kPlusIcon, [this] { openBlockPicker(); });
        add->setObjectName(QStringLiteral("addApp"));
        flow->addWidget(add);
    }
    m_blockColumn->addWidget(wrap);
    if (!m_picker.open())
        return;

    m_blockColumn->addSpacing(10);
    auto* panel = new Box({token(&VembaColors::card), token(&VembaColors::border), 8, 1});
    panel->setObjectName(QStringLiteral("picker"));
    auto* pl = new QVBoxLayout(panel);
    pl->setContentsMargins(10, 10, 10, 10);
    pl->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(0);
    head->addWidget(new LineText(QStringLiteral("Open right now"), sansFont(11.5), token(&VembaColors::textMuted)),
                    1);
    auto* refresh = new HoverGlyph(kRefreshIcon, 13, &VembaColors::textMuted, &VembaColors::text);
    refresh->setObjectName(QStringLiteral("refresh"));
    // Refreshing takes the same path as opening, so a tap during a running load does nothing.
    refresh->setOnTap([this] { openBlockPicker(); });
    head->addWidget(refresh);
    head->addSpacing(10);
    auto* done = btn(QStringLiteral("Done"), kCloseIcon, [this] {
        m_picker.close();
        fillBlocklist();
    });
    done->setObjectName(QStringLiteral("done"));
    head->addWidget(done);
    pl->addLayout(head);
    pl->addSpacing(8);

    const QList<RunningApp> candidates = m_picker.candidates(rp->prefs().captureBlocklist);
    // Loading is tested before emptiness; otherwise the "Nothing else is open" hint could show
    // before the windows have been read.
    if (m_picker.loading()) {
        pl->addSpacing(10);
        pl->addWidget(new LineText(QStringLiteral("Looking at open windows…"), monoFont(11),
                                   token(&VembaColors::textHint)));
        pl->addSpacing(10);
    }
    else if (candidates.isEmpty()) {
        pl->addSpacing(10);
        pl->addWidget(subText(QStringLiteral("Nothing else is open. Open the app you want to block, then refresh.")));
        pl->addSpacing(10);
    }
    else {
        auto* list = new QWidget;
        auto* ll = new QVBoxLayout(list);
        ll->setContentsMargins(0, 0, 0, 0);
        ll->setSpacing(0);
        // Each handler owns a copy of its key, since `candidates` is gone once this method
        // returns. A tap adds the block and does not close the picker, so several apps can be
        // added in a row.
        for (const RunningApp& app : candidates)
            ll->addWidget(new CandidateRow(app, [rp, key = app.key] { rp->addCaptureBlock(key); }));
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(list);
        scroll->viewport()->setAutoFillBackground(false);
        // Has to follow `setWidget`, which turns the widget's background filling on; without this
        // the list would paint over the panel's card colour.
        list->setAutoFillBackground(false);
        // The list is as tall as its rows up to 210 pixels: rows adding up to 90 give 90, while
        // rows adding up to 300 give 210 and scroll.
        scroll->setFixedHeight(qMin(210, list->sizeHint().height()));
        pl->addWidget(scroll);
    }
    m_blockColumn->addWidget(panel);
    // Under the window's theme now, so the scroll bar takes its palette.
    if (auto* scroll = panel->findChild<QScrollArea*>())
        applyKitScrollBars(scroll);
}

// Opens the picker or reloads it. The first redraw shows the loading line, and the second, after
// the apps are read, shows the result.
void CapturePane::openBlockPicker()
{
    // A refusal ends the call before anything is scheduled, so each accepted load is matched by
    // one `loaded` call.
    if (!m_picker.startLoading())
        return;
    fillBlocklist();
    // The apps are read after this turn, so "Looking at open windows…" shows meanwhile.
    view().later(0, [this] {
        // Without a platform bridge an empty list is still handed over, so the loading ends and
        // the picker shows its empty hint.
        PlatformBridge* platform = view().services().platform;
        m_picker.loaded(platform ? runningApps(*platform) : QList<RunningApp>{});
        // The loading flag is part of the shape, so its change brings a redraw even when no app
        // was found.
        fillBlocklist();
    });
}

} // namespace vemba::settings
