#include "ui/settings/settings_view.h"

#include "desk/local_desk_repo.h"
#include "platform/platform_bridge.h"
#include "theme/vemba_theme.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/settings/settings_pane.h"
#include "ui/settings/settings_panes.h"
#include "ui/settings/sync_pane.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/kit_scrollbar.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/paint.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vemba::settings {

namespace {

constexpr int kShadowMargin = 20;

// One entry of the section list: icon and label, filled when chosen or hovered.
class SectionEntryView final : public Hoverable {
  public:
    SectionEntryView(const SectionEntry& entry, std::function<void()> onTap, QWidget* parent = nullptr)
        : Hoverable(parent), m_entry(entry)
    {
        setOnTap(std::move(onTap));
        setFixedHeight(int(std::ceil(QFontMetricsF(sansFont(13)).height())) + 18);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setSelected(bool selected)
    {
        if (selected == m_selected)
            return;
        m_selected = selected;
        update();
    }
    bool selected() const { return m_selected; }
    SettingsSection section() const { return m_entry.section; }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        if (m_selected)
            fillRounded(p, box, 7, tokenColor(c.selection));
        else if (hovered())
            fillRounded(p, box, 7, tokenColor(c.hover));
        if (showsKeyboard() && m_selected) {
            // The chosen entry's fill hides the hover look: a ring shows the keyboard.
            p.setPen(QPen(tokenColor(c.accent), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
        }
        const qreal mid = box.height() / 2;
        drawGlyph(p, QRectF(11, mid - 8, 16, 16), m_entry.icon, 16, tokenColor(m_selected ? c.accent : c.textMuted));
        p.setFont(sansFont(13, m_selected ? 500 : 400));
        p.setPen(tokenColor(m_selected ? c.textSelected : c.textSecondary));
        p.drawText(QRectF(37, 0, box.width() - 48, box.height()), Qt::AlignVCenter | Qt::AlignLeft, m_entry.label);
    }

  private:
    SectionEntry m_entry;
    bool m_selected = false;
};

// A hairline on the right edge and the palette's rail colour.
class RailBox : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.fillRect(rect(), tokenColor(c.isDark ? c.bgAlt : c.surface));
        p.fillRect(QRectF(width() - 1, 0, 1, height()), tokenColor(c.border));
    }
};

// The header's bottom hairline.
class HeaderBox final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(colorsOf(this).border));
    }
};

} // namespace

class SectionList final : public RailBox {
  public:
    SectionList(std::function<void(SettingsSection)> onChoose, QWidget* parent = nullptr) : RailBox(parent)
    {
        setFixedWidth(204);
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(10, 10, 11, 10);
        l->setSpacing(2);
        for (const SectionEntry& entry : settingsSections()) {
            auto* view = new SectionEntryView(entry, [onChoose, s = entry.section] { onChoose(s); });
            view->setObjectName(QStringLiteral("section:") + entry.label);
            m_entries << view;
            l->addWidget(view);
        }
        l->addStretch(1);
    }
    void select(SettingsSection section)
    {
        for (SectionEntryView* e : m_entries)
            e->setSelected(e->section() == section);
    }

  private:
    QList<SectionEntryView*> m_entries;
};

SettingsView::SettingsView(SettingsParams params, SettingsServices services, QWidget* parent)
    : QWidget(parent), m_params(std::move(params)), m_services(std::move(services)),
      m_lastStatus(m_params.repo->mullStatus())
{
    setObjectName(QStringLiteral("settingsView"));
    // The whole window can be gone through from the keyboard: the section list, every
    // switch and button of the panes and of the pages pushed over them.
    Hoverable::setKeyboardTapsWithin(this, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    m_panel = new QWidget;
    auto* frame = new QVBoxLayout(m_panel);
    frame->setContentsMargins(kShadowMargin + 1, kShadowMargin + 1, kShadowMargin + 1, kShadowMargin + 1);
    frame->setSpacing(0);

    auto* header = new HeaderBox;
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(16, 12, 16, 13);
    hl->setSpacing(0);
    hl->addWidget(new VembaIcon(16));
    hl->addSpacing(8);
    hl->addWidget(new LineText(QStringLiteral("VEMBA"), monoFont(11, 600, 2), token(&VembaColors::textMuted)));
    hl->addSpacing(6);
    hl->addWidget(new LineText(QStringLiteral("· Settings"), sansFont(13, 500), token(&VembaColors::text)));
    hl->addStretch(1);
    auto* close = makeGhostIconButton(0xE1B2, [this] {
        if (m_params.onClose)
            m_params.onClose();
    }, 26, 15, QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("settingsClose"));
    // First in the window's keyboard order, it is where the keyboard falls when the control
    // that held it goes away (a picker's window closing, a panel closing): a space or Enter
    // meant for a pane must not close the window. Tab still reaches and presses it.
    close->setKeyboardTapOnlyWhenTabbedTo(true);
    hl->addWidget(close);
    frame->addWidget(header);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_list = new SectionList([this](SettingsSection s) { chooseSection(s); });
    body->addWidget(m_list);
    m_paneStack = new QStackedWidget;
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    // A change the settings file could not keep is said above the pane it was made in,
    // whatever the pane's scroll; its control shows the value kept.
    m_notSaved = new QWidget;
    m_notSaved->setObjectName(QStringLiteral("settingsNotSaved"));
    auto* line = new QHBoxLayout(m_notSaved);
    line->setContentsMargins(22, 10, 22, 2);
    m_notSavedText = failureLine(QString(), sansFont(12));
    line->addWidget(m_notSavedText, 1);
    right->addWidget(m_notSaved);
    right->addWidget(m_paneStack, 1);
    body->addLayout(right, 1);
    frame->addLayout(body, 1);
    m_pages->addWidget(m_panel);

    showSection(section());
    showNotSaved();

    // What the window loads on opening; each answer lands only while it is still there.
    m_repoConnection = connect(m_params.repo, &LocalDeskRepo::changed, this, [this] { onRepo(); });
    loadVersion();
    loadModelsBytes();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_appStateConnection = connect(app, &QGuiApplication::applicationStateChanged, this,
                                       [this](Qt::ApplicationState state) {
                                           if (state == Qt::ApplicationActive)
                                               refreshAccessibility();
                                       });
    refreshAccessibility();
    takeServerAddress();
}

SettingsView::~SettingsView()
{
    disconnect(m_repoConnection);
    disconnect(m_appStateConnection);
    if (SettingsPane* pane = currentPane())
        pane->leaving();
    if (m_services.scheduler)
        for (Scheduler::TimerId id : m_timers)
            m_services.scheduler->cancel(id);
}

void SettingsView::setParams(SettingsParams params)
{
    // The section stays what the user chose, whatever startOnSync says now.
    m_params = std::move(params);
    takeServerAddress();
}

void SettingsView::takeServerAddress()
{
    const std::optional<QString> address = m_params.takeServerAddress ? m_params.takeServerAddress() : std::nullopt;
    if (!address)
        return;
    chooseSection(SettingsSection::syncAccount);
    // After the rebuild that brought it: the dialog opens over the window as it now stands.
    QTimer::singleShot(0, this, [this, address = *address] {
        if (auto* sync = qobject_cast<SyncAccountPane*>(paneOf(SettingsSection::syncAccount)); sync && sync->pane())
            sync->pane()->connectToServer(address);
    });
}

void SettingsView::chooseSection(SettingsSection section)
{
    if (!m_choice.choose(section))
        return;
    if (m_params.onSectionChosen)
        m_params.onSectionChosen(section);
    showSection(section);
}

void SettingsView::showSection(SettingsSection section)
{
    if (m_panes.contains(int(m_shownSection)) && m_shownSection != section)
        m_panes.value(int(m_shownSection))->leaving();
    m_shownSection = section;
    m_list->select(section);
    SettingsPane* pane = m_panes.value(int(section));
    if (!pane) {
        pane = makeSettingsPane(section, *this);
        pane->setObjectName(QStringLiteral("pane:") + sectionEntry(section).label);
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab goes from the section list straight to the pane's first control; the pane
        // scrolls to whichever control holds the keyboard.
        scroll->setFocusPolicy(Qt::NoFocus);
        auto* holder = new QWidget;
        auto* hl = new QVBoxLayout(holder);
        hl->setContentsMargins(22, 8, 22, 20);
        hl->addWidget(pane);
        scroll->setWidget(holder);
        scroll->viewport()->setAutoFillBackground(false);
        holder->setAutoFillBackground(false);
        m_panes.insert(int(section), pane);
        m_scrolls.insert(int(section), scroll);
        m_paneStack->addWidget(scroll);
        if (VembaTheme::nearest(this))
            applyKitScrollBars(scroll);
    }
    m_paneStack->setCurrentWidget(m_scrolls.value(int(section)));
    pane->refresh();
}

void SettingsView::refreshPane()
{
    if (SettingsPane* pane = currentPane())
        pane->refresh();
}

void SettingsView::onRepo()
{
    const MullStatus status = m_params.repo->mullStatus();
    if (status != m_lastStatus) {
        m_lastStatus = status;
        loadModelsBytes();
    }
    showNotSaved();
    refreshPane();
}

void SettingsView::showNotSaved()
{
    const std::optional<QString>& failure = m_params.repo->settingsNotSaved();
    m_notSavedText->setText(failure.value_or(QString()));
    m_notSaved->setVisible(failure.has_value());
}

void SettingsView::later(qint64 ms, std::function<void()> fn)
{
    QPointer<SettingsView> self(this);
    auto run = [self, fn = std::move(fn)] {
        if (self)
            fn();
    };
    if (!m_services.scheduler) {
        QMetaObject::invokeMethod(this, run, Qt::QueuedConnection);
        return;
    }
    m_timers << m_services.scheduler->singleShot(ms, std::move(run));
}

void SettingsView::loadVersion()
{
    later(0, [this] {
        m_appVersion = m_services.packageVersion ? m_services.packageVersion()
                                                 : QCoreApplication::applicationVersion();
        refreshPane();
    });
}

void SettingsView::loadModelsBytes(std::function<void()> done)
{
    QPointer<SettingsView> self(this);
    m_params.repo->modelsBytes([self, done](qint64 bytes) {
        if (!self)
            return;
        self->m_modelsBytes = bytes;
        self->refreshPane();
        if (done)
            done();
    });
}

void SettingsView::refreshAccessibility()
{
    // The answer comes after this call returns, as an answer of the host would.
    later(0, [this] {
        m_axGranted = m_services.platform && m_services.platform->inputInjectionAvailable(false);
        refreshPane();
    });
}

void SettingsView::pushPage(QWidget* page)
{
    m_pages->addWidget(page);
    m_pages->setCurrentWidget(page);
}

bool SettingsView::popPage()
{
    if (m_pages->count() <= 1)
        return false;
    QWidget* top = m_pages->widget(m_pages->count() - 1);
    m_pages->removeWidget(top);
    top->deleteLater();
    m_pages->setCurrentIndex(m_pages->count() - 1);
    return true;
}

int SettingsView::pageCount() const
{
    return m_pages->count();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The shell makes the window before placing it under the app's theme; the scroll
    // bars take their colours once it is there, and again on every change of palette.
    VembaTheme* theme = VembaTheme::nearest(this);
    if (theme && theme != m_theme) {
        disconnect(m_themeConnection);
        m_theme = theme;
        m_themeConnection = connect(theme, &VembaTheme::colorsChanged, this, [this] { restyleScrollBars(); });
    }
    restyleScrollBars();
}

void SettingsView::restyleScrollBars()
{
    if (!VembaTheme::nearest(this))
        return;
    for (QScrollArea* scroll : std::as_const(m_scrolls))
        applyKitScrollBars(scroll);
}

void SettingsView::paintEvent(QPaintEvent*)
{
    // The panel with its shadow; pushed pages draw their own.
    if (m_pages->currentWidget() != m_panel)
        return;
    const VembaColors& c = colorsOf(this);
    QPainter p(this);
    p.fillRect(rect(), tokenColor(c.bg));
    const QRectF panel = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    drawBoxShadow(p, panel, 0, tokenColor(c.windowShadow), QPointF(0, 40), 80, -24);
    p.fillRect(panel, tokenColor(c.bg));
    p.setPen(tokenColor(c.border));
    p.drawRect(panel.adjusted(0, 0, -1, -1));
}

} // namespace vemba::settings
