/*
 * Builds the settings window's About section, with its version, diagnostics and update controls,
 * and the licence pages reached from it. The pane keeps its state in a few members, and rebuild
 * carries that state over to the widgets, so a change is a matter of setting members and calling
 * rebuild. Work outside the pane goes through the functions in AboutServices, which may be empty
 * and are tested before a call. The update steps are coroutines that can outlast the pane, so they
 * hold a weak pointer to m_alive and test it before touching members again. The licence list
 * pushes a text page for a tapped row.
 */
#include "ui/settings/about_pane.h"

#include "ui/settings/settings_rows.h"
#include "ui/settings/settings_view.h"

#include "core/scheduler.h"
#include "platform/bounded_read.h"
#include "theme/vemba_theme.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/marked_line.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/text_block.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <iterator>

namespace vemba {

namespace {

// Code points in the icon font. This one is the refresh arrows of "Check for updates"; the tick is
// kCopiedGlyph.
constexpr char32_t kCheckGlyph = 0xE145;
constexpr char32_t kLogsGlyph = 0xE0CC;
constexpr char32_t kCopyGlyph = 0xE225;
constexpr char32_t kCopiedGlyph = 0xE06C;
constexpr char32_t kUpdateNowGlyph = 0xE0B2;
constexpr char32_t kDownloadPageGlyph = 0xE0B9;
// How long the copy button reads "Copied" before its usual label returns.
constexpr qint64 kCopiedMs = 2000;
constexpr char32_t kChevronGlyph = 0xE06F;

// Children in lines, `gap` apart, wrapping to the next line `lineGap` below.
class WrapRow : public QWidget {
  public:
    // The height depends on the width, and the size policy has to say so for a parent layout to
    // ask heightForWidth.
    WrapRow(qreal gap, qreal lineGap, QWidget* parent) : QWidget(parent), m_gap(gap), m_lineGap(lineGap)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Children must be added before the row is first shown: they are placed on a resize only, and
    // Qt keeps a child hidden that is given to a parent already on screen.
    void add(QWidget* child)
    {
        child->setParent(this);
        m_children << child;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // The real width isn't known yet, so the hint measures the lines at 400 pixels.
    QSize sizeHint() const override { return QSize(400, place(400, false)); }

  protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

  private:
    // Measures and moves with the same steps, so the height promised to the layout is the one the
    // children need. With a width of 150, gaps of 18 and 8, and children 60 and 120 wide and 16
    // high, the second would end at 78 + 120 = 198, so it goes to y 24 and the row is 40 high.
    // Without children the height is 0.
    int place(int width, bool move) const
    {
        qreal x = 0;
        qreal y = 0;
        qreal lineHeight = 0;
        for (QWidget* child : m_children) {
            const QSize hint = child->sizeHint();
            // A child wider than the row stays on its line if it is the first there; without the
            // test for x, it would leave an empty line above itself.
            if (x > 0 && x + hint.width() > width) {
                x = 0;
                y += lineHeight + m_lineGap;
                lineHeight = 0;
            }
            if (move)
                child->setGeometry(int(x), int(y), hint.width(), hint.height());
            x += hint.width() + m_gap;
            lineHeight = std::max<qreal>(lineHeight, hint.height());
        }
        return int(std::ceil(y + lineHeight));
    }

    qreal m_gap;
    qreal m_lineGap;
    QList<QWidget*> m_children;
};

// Starts from the button's present spec, so settings other than icon and label are kept. An empty
// onPressed takes the action away.
void setButton(GhostButton* button, char32_t glyph, const QString& label, std::function<void()> onPressed)
{
    GhostButtonSpec spec = button->spec();
    spec.icon = glyph;
    spec.label = label;
    button->setSpec(spec);
    button->setOnPressed(std::move(onPressed));
    // The width is fixed, so it has to be worked out again for every new label; rounding up keeps
    // the text from being cut.
    button->setFixedWidth(int(std::ceil(ghostButtonWidth(spec))));
}

} // namespace

// Timers that end with the pane. They run on the scheduler that was given, or on one of its own if
// that is null, and the destructor cancels them so that none calls into a deleted pane.
class AboutPane::Timers {
  public:
    explicit Timers(Scheduler* given) : m_scheduler(given ? given : &m_own) {}
    Scheduler& scheduler() { return *m_scheduler; }
    ~Timers()
    {
        // Ids stay in the list after their timers have fired, so cancel is also called for those.
        for (Scheduler::TimerId id : m_ids)
            m_scheduler->cancel(id);
    }
    void singleShot(qint64 ms, std::function<void()> fn)
    {
        m_ids << m_scheduler->singleShot(ms, std::move(fn));
    }

  private:
    QtScheduler m_own;
    Scheduler* m_scheduler;
    QList<Scheduler::TimerId> m_ids;
};

// Puts together the line a user can paste into a support request. The device falls back to the
// computer's name and then to "?": with no version, "Linux" as the system and just the computer
// name "desk", it reads: Vemba ? · Linux · device "desk".
QString diagnosticsLine(const QString& appVersion, const QString& osVersion, const QString& deviceName,
                        const QString& computerName)
{
    QString device = deviceName;
    if (device.isEmpty())
        device = computerName.isEmpty() ? QStringLiteral("?") : computerName;
    return QStringList{QStringLiteral("Vemba ") + (appVersion.isEmpty() ? QStringLiteral("?") : appVersion),
                       osVersion.trimmed(), QStringLiteral("device \"") + device + QLatin1Char('"')}
        .join(QStringLiteral(" · "));
}

// Creates all the widgets once; later changes only set their text, colour and visibility.
// m_services must be declared before m_timers, because the timers read the scheduler from it.
AboutPane::AboutPane(AboutServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_timers(std::make_unique<Timers>(m_services.scheduler))
{
    // Asked for once and kept, so the row, the update check and the diagnostics agree on the
    // version.
    if (m_services.appVersion)
        m_appVersion = m_services.appVersion();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(settings::sectionLabel(QStringLiteral("About")));
    column->addSpacing(6);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(12);
    brand->addWidget(new VembaIcon(32, this), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(new TextBlock(QStringLiteral("Vemba"), sansFont(18, 600), &VembaColors::text, this));
    names->addWidget(new TextBlock(QStringLiteral("Never lose anything you’ve ever copied."), sansFont(12),
                                   &VembaColors::textMuted, this));
    brand->addLayout(names, 1);
    column->addLayout(brand);
    column->addSpacing(8);

    // The dash is for display. m_appVersion itself stays empty, so the diagnostics can write "?"
    // instead.
    m_versionText = m_appVersion.isEmpty() ? QStringLiteral("—") : m_appVersion;
    column->addWidget(settings::aboutRow(QStringLiteral("Version"), m_versionText));
    column->addWidget(settings::aboutRow(QStringLiteral("Encryption"), QStringLiteral("End-to-end · XChaCha20-Poly1305")));
    column->addWidget(settings::aboutRow(QStringLiteral("Local index"), QStringLiteral("SQLite + FTS5, on this device")));
    column->addWidget(settings::aboutRow(QStringLiteral("Platform"), QStringLiteral("Linux desktop (X11)"), true));
    column->addSpacing(16);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // Made without label or action, like the copy button: rebuild fills in both, as they change
    // with the state.
    m_check = settings::btn(QString(), kCheckGlyph, {});
    m_logs = settings::btn(QStringLiteral("Open logs"), kLogsGlyph, [this] { openLogs(); });
    m_copy = settings::btn(QString(), kCopyGlyph, {});
    buttons->addWidget(m_check);
    buttons->addWidget(m_logs);
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The update line, its buttons and the notes share one container, so hiding it takes away its
    // top margin as well.
    m_updateBlock = new QWidget(this);
    auto* block = new QVBoxLayout(m_updateBlock);
    block->setContentsMargins(0, 10, 0, 0);
    block->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    m_updateLine = new MarkedLine(QString(), sansFont(12), &VembaColors::textMuted, m_updateBlock);
    m_updateLine->setObjectName(QStringLiteral("updateLine"));
    line->addWidget(m_updateLine, 0, Qt::AlignVCenter);
    // Its action is set in rebuild, because it depends on whether an install is running.
    m_updateNow = settings::btn(QStringLiteral("Update now"), kUpdateNowGlyph, {}, {.accent = true});
    line->addWidget(m_updateNow, 0, Qt::AlignVCenter);
    m_downloadPage = settings::btn(QStringLiteral("Open download page"), kDownloadPageGlyph,
                                   [this] { openUrl(AboutLinks::downloadPage()); });
    line->addWidget(m_downloadPage, 0, Qt::AlignVCenter);
    line->addStretch(1);
    block->addLayout(line);
    m_notes = new TextBlock(QString(), sansFont(11.5), &VembaColors::textMuted, m_updateBlock);
    m_notes->setLineHeight(1.45);
    m_notes->setMaxTextWidth(440);
    block->addSpacing(6);
    block->addWidget(m_notes);
    column->addWidget(m_updateBlock);
    column->addSpacing(16);

    auto* privacy = new TextBlock(
        QStringLiteral("Your content is encrypted with a key only you hold. The operator stores ciphertext and minimal "
                       "metadata and cannot decrypt it."),
        sansFont(11.5), &VembaColors::textMuted, this);
    privacy->setLineHeight(1.5);
    column->addWidget(privacy);
    column->addSpacing(14);

    auto* links = new WrapRow(18, 8, this);
    links->add(settings::accentLink(QStringLiteral("Website"), [this] { openUrl(AboutLinks::website()); }));
    links->add(settings::accentLink(QStringLiteral("Contact support"), [this] { openUrl(AboutLinks::supportMail()); }));
    links->add(settings::accentLink(QStringLiteral("Privacy policy"), [this] { openUrl(AboutLinks::privacy()); }));
    links->add(settings::accentLink(QStringLiteral("Terms"), [this] { openUrl(AboutLinks::terms()); }));
    links->add(settings::accentLink(QStringLiteral("Open-source licenses"), [this] { openLicenses(); }));
    column->addWidget(links);
    column->addStretch(1);
    // Needs every widget above to exist, so it comes last.
    rebuild();
}

AboutPane::~AboutPane()
{
    // Done first, so that a callback or coroutine reached from here on finds the pane gone, while
    // its members and child widgets are still being destroyed.
    m_alive.reset();
}

// Brings the widgets in line with the state, and can be called any number of times. Whoever
// changes one of the members it reads must call it afterwards.
void AboutPane::rebuild()
{
    // During a check the button has no action, so further presses do nothing.
    setButton(m_check, kCheckGlyph, m_checkingUpdate ? QStringLiteral("Checking…") : QStringLiteral("Check for updates"),
              m_checkingUpdate ? std::function<void()>() : [this] { checkUpdates(); });
    setButton(m_copy, m_copied ? kCopiedGlyph : kCopyGlyph,
              m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy diagnostics"), [this] { copyDiagnostics(); });

    // The message decides whether the whole block shows, so a state with an update or a failure
    // needs a text as well, or its buttons stay hidden.
    m_updateBlock->setVisible(!m_updateMessage.isEmpty());
    m_updateLine->setText(m_updateMessage);
    // A found update comes before a failure: accent if there is one, warning after a failed check,
    // muted otherwise.
    m_updateLine->setColor(m_updateInfo ? &VembaColors::accent
                                        : (m_updateFailed ? &VembaColors::warning : &VembaColors::textMuted));
    // A failed check reads as every failure line does, in its own warning colour.
    m_updateLine->setMark(m_updateFailed && !m_updateInfo ? std::optional(kFailureMark) : std::nullopt);
    // A failed install keeps m_updateInfo, so this button stays for another try; the download page
    // button is for a failed check.
    m_updateNow->setVisible(m_updateInfo.has_value());
    m_updateNow->setOnPressed(m_installing ? std::function<void()>() : [this] { installUpdate(); });
    m_downloadPage->setVisible(!m_updateInfo && m_updateFailed);
    const QString notes = m_updateInfo ? m_updateInfo->notes.trimmed() : QString();
    m_notes->setText(notes);
    m_notes->setVisible(!notes.isEmpty());
    // Texts and hidden parts change the height the pane needs, so the layout is told to ask again.
    updateGeometry();
    update();
}

// Returns false for an invalid address, a missing service or a service that throws, so a link that
// can't be opened does nothing and no exception reaches the event loop.
bool AboutPane::openUrl(const QString& address) const
{
    const QUrl url(address);
    if (!url.isValid() || !m_services.openUrl)
        return false;
    try {
        return m_services.openUrl(url);
    }
    catch (const std::exception&) {
        return false;
    }
}

// Runs at once up to the co_await, then goes on when the answer is in. A second call during a
// check returns straight away.
QCoro::Task<> AboutPane::checkUpdates()
{
    if (m_checkingUpdate || !m_services.checkForUpdate)
        co_return;
    m_checkingUpdate = true;
    // Clears the last result, so an old message or update isn't shown beside "Checking…".
    m_updateMessage.clear();
    m_updateInfo.reset();
    m_updateFailed = false;
    rebuild();
    // Kept in the coroutine's own frame, so it can be read after the pane is gone; members can't
    // be touched until it has been tested.
    const std::weak_ptr<bool> alive = m_alive;
    const UpdateResult result = co_await m_services.checkForUpdate(m_appVersion);
    if (alive.expired())
        co_return;
    m_checkingUpdate = false;
    // An answer can say "available" and yet carry no details. The line then names no version, and
    // "Update now" stays hidden.
    m_updateInfo = result.outcome == UpdateOutcome::available ? result.info : std::nullopt;
    m_updateFailed = result.outcome == UpdateOutcome::failed;
    switch (result.outcome) {
    case UpdateOutcome::available:
        m_updateMessage = QStringLiteral("Update available: ") + (result.info ? result.info->version : QString());
        break;
    case UpdateOutcome::upToDate:
        m_updateMessage = QStringLiteral("You're on the latest version.");
        break;
    case UpdateOutcome::failed:
        // Trimming removes the space left at the end when there is no message.
        m_updateMessage = (QStringLiteral("Couldn't check for updates. ") + result.message.value_or(QString())).trimmed();
        break;
    }
    rebuild();
}

// Installs the update found by the last check. If the installer returns normally, m_installing
// stays set, so the button remains without an action and the last status text stays in view. If it
// throws, the button works again and the user is pointed to the download page.
QCoro::Task<> AboutPane::installUpdate()
{
    if (!m_updateInfo || m_installing || !m_services.installUpdate)
        co_return;
    m_installing = true;
    rebuild();
    const std::weak_ptr<bool> alive = m_alive;
    // A copy, because a new check can be started during the install and would reset m_updateInfo.
    const UpdateInfo info = *m_updateInfo;
    // The installer may report progress after the pane is gone, so the callback carries the weak
    // pointer too.
    std::function<void(const QString&)> status = [this, alive](const QString& text) {
        if (alive.expired())
            return;
        m_updateMessage = text;
        rebuild();
    };
    // Covers the call and the wait, so an installer that throws at once and one that fails later
    // end up in the same place.
    try {
        QCoro::Task<> installing = m_services.installUpdate(info, status);
        co_await std::move(installing);
        co_return;
    }
    catch (const std::exception&) {
    }
    if (!alive.expired()) {
        m_installing = false;
        m_updateMessage = QStringLiteral("Could not update in place. Opening the download page.");
        rebuild();
    }
    // The manifest's address, and only over https: anything else opens nothing.
    const QUrl url(info.url, QUrl::StrictMode);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty() &&
        m_services.openUrl)
        m_services.openUrl(url);
}

// A missing service counts as an empty text, for which diagnosticsLine has its own fallbacks.
QString AboutPane::diagnostics() const
{
    return diagnosticsLine(m_appVersion, m_services.osVersion ? m_services.osVersion() : QString(),
                           m_services.deviceName ? m_services.deviceName() : QString(),
                           m_services.computerName ? m_services.computerName() : QString());
}

void AboutPane::copyDiagnostics()
{
    if (m_services.copyText)
        m_services.copyText(diagnostics());
    m_copied = true;
    rebuild();
    const std::weak_ptr<bool> alive = m_alive;
    // The label goes back through the pane's timers, which are cancelled with the pane.
    m_timers->singleShot(kCopiedMs, [this, alive] {
        if (alive.expired())
            return;
        m_copied = false;
        rebuild();
    });
}

void AboutPane::openLogs()
{
    // A log folder that can't be opened leaves the pane as it is, with no message.
    try {
        if (m_services.openLogs)
            m_services.openLogs();
    }
    catch (const std::exception&) {
    }
}

void AboutPane::openLicenses()
{
    // The page is created only if there is somewhere to push it. It gets pushPage as well, so its
    // rows can open a further page.
    if (m_services.pushPage)
        m_services.pushPage(makeLicensesPage(m_appVersion, m_services.pushPage, this));
}

QString AboutPane::versionText() const
{
    return m_versionText;
}
QString AboutPane::updateLineText() const
{
    return m_updateLine->text();
}
QString AboutPane::notesText() const
{
    return m_notes->text();
}
bool AboutPane::updateLineShown() const
{
    // isHidden tells whether the block itself was hidden; isVisible would also be false while the
    // window isn't on screen.
    return !m_updateBlock->isHidden();
}
bool AboutPane::notesShown() const
{
    return !m_notes->isHidden();
}

namespace {

// One component's row on the licences page: the whole row opens its licence text.
class LicenceRow final : public Hoverable {
  public:
    // Every row but the last draws a line at its bottom edge and gets one more pixel of margin for
    // it, so the text has the same space in all of them.
    LicenceRow(const QString& name, const QString& licence, bool last, std::function<void()> open)
        : m_last(last)
    {
        setObjectName(QStringLiteral("licence:") + name);
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(0, 13, 0, 13 + (last ? 0 : 1));
        l->setSpacing(8);
        l->addWidget(settings::titleText(name), 1);
        l->addWidget(new LineText(licence, monoFont(11.5), token(&VembaColors::textSecondary)));
        l->addWidget(new GlyphView(kChevronGlyph, 13, token(&VembaColors::textHint)));
        setCursor(Qt::PointingHandCursor);
        setOnTap(std::move(open));
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        // Drawn first, so the dividing line stays visible over the hover colour.
        if (hovered())
            p.fillRect(rect(), tokenColor(c.hover));
        if (!m_last)
            p.fillRect(QRectF(0, height() - 1, width(), 1), tokenColor(c.border));
    }
    void enterEvent(QEnterEvent* e) override
    {
        // The base class keeps track of the pointer; the repaint is added here because paintEvent
        // reads hovered().
        Hoverable::enterEvent(e);
        update();
    }
    void leaveEvent(QEvent* e) override
    {
        Hoverable::leaveEvent(e);
        update();
    }

  private:
    bool m_last;
};

} // namespace

// Reads the text from the "licenses" asset folder and reports the outcome as a state, so the page
// can tell a text that isn't there from one that is too large or can't be read.
LicenceText licenceText(const QString& id)
{
    LicenceText out;
    const QString dir = findAssetDir(QStringLiteral("licenses"));
    if (dir.isEmpty())
        return out;
    const QString path = QDir(dir).filePath(id + QStringLiteral(".txt"));
    const QFileInfo info(path);
    // exists() follows links, so a link to a missing file counts as absent. The second test lets
    // it through to the read, which then reports the failure.
    if (!info.exists() && !info.isSymLink())
        return out;
    // The size limit keeps an unexpectedly large file from being loaded into a text widget.
    const BoundedRead read = readFileBounded(path, LicenceText::kMaxBytes);
    switch (read.result) {
    case BoundedRead::Result::ok:
        out.text = QString::fromUtf8(read.bytes);
        // An empty file is treated like one that isn't installed, so the reader gets an
        // explanation and not a blank page.
        out.state = out.text.isEmpty() ? LicenceText::State::missing : LicenceText::State::found;
        break;
    case BoundedRead::Result::tooLarge:
        out.state = LicenceText::State::tooLarge;
        break;
    case BoundedRead::Result::failed:
        out.state = LicenceText::State::unreadable;
        break;
    }
    return out;
}

// Makes a page in any case: without a text it explains why, in the sans font and a muted colour,
// while a licence itself is set in the monospaced font.
QWidget* makeLicenceTextPage(const QString& name, const QString& id, QWidget* parent)
{
    const LicenceText licence = licenceText(id);
    const bool found = licence.state == LicenceText::State::found;
    QString text = licence.text;
    switch (licence.state) {
    case LicenceText::State::found:
        break;
    case LicenceText::State::missing:
        text = QStringLiteral("The licence text of %1 is not installed with this copy of Vemba.").arg(name);
        break;
    case LicenceText::State::tooLarge:
        // The size is written out here and isn't taken from kMaxBytes, so the two must be changed
        // together.
        text = QStringLiteral("The licence text of %1 cannot be shown: its file is larger than 1 MB.").arg(name);
        break;
    case LicenceText::State::unreadable:
        text = QStringLiteral("The licence text of %1 cannot be shown: its file could not be read.").arg(name);
        break;
    }
    auto* body = new TextBlock(text, found ? monoFont(10.5) : sansFont(12), found ? &VembaColors::textSecondary
                                                                                     : &VembaColors::textMuted);
    body->setObjectName(QStringLiteral("licenceText"));
    return new DrillShell(name, {}, body, false, parent);
}

// Lists the components in the order of the table below. The caller's pushPage is copied into each
// row, so it must stay usable for as long as the page does.
QWidget* makeLicensesPage(const QString& appVersion, std::function<void(QWidget*)> pushPage, QWidget* parent)
{
    struct Entry {
        const char* name;
        const char* licence;
        const char* use;
        const char* id; // its text's file under the assets' "licenses" folder
    };
    // An id is the name of a text file without ".txt"; a new entry needs such a file, or its page
    // will say that the text isn't installed.
    static const Entry entries[] = {
        {"Qt 6", "LGPL-3.0", "windows, network, D-Bus", "qt"},
        {"SQLite", "Public domain", "the local store and its full-text index", "sqlite"},
        {"libsodium", "ISC", "sealing, signatures of updates", "libsodium"},
        {"Argon2", "CC0-1.0 or Apache-2.0", "the passphrase key", "argon2"},
        {"OpenSSL", "Apache-2.0", "AES-GCM and key derivation", "openssl"},
        {"QtKeychain", "BSD-3-Clause", "the system keyring", "qtkeychain"},
        {"QCoro", "MIT", "asynchronous steps", "qcoro"},
        {"nlohmann/json", "MIT", "JSON files", "nlohmann-json"},
        {"libqrencode", "LGPL-2.1", "QR codes", "libqrencode"},
        {"Tesseract OCR", "Apache-2.0", "text in pictures (analysis engine)", "tesseract"},
        {"Leptonica", "BSD-2-Clause", "images for the analysis engine", "leptonica"},
        {"libzip", "BSD-3-Clause", "office documents (analysis engine)", "libzip"},
        {"libpng", "libpng", "pictures for the analysis engine", "libpng"},
        {"IBM Plex Sans", "SIL Open Font License 1.1", "the app's typeface", "plex-sans"},
        {"IBM Plex Mono", "SIL Open Font License 1.1", "the app's monospaced typeface", "plex-mono"},
        {"Lucide", "ISC", "the icon font", "lucide"},
        {"Simple Icons", "CC0-1.0", "the sign-in providers' marks", "simple-icons"},
        {"GloVe word vectors", "PDDL-1.0, MIT", "search by meaning (analysis engine)", "glove"},
    };
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // An unknown version shows as a dash, as in the pane's version row.
    column->addWidget(new TextBlock(QStringLiteral("Vemba ") + (appVersion.isEmpty() ? QStringLiteral("—") : appVersion),
                                    sansFont(15, 600), &VembaColors::text, body));
    column->addSpacing(4);
    column->addWidget(new TextBlock(QStringLiteral("Vemba is built on these open-source libraries and fonts."),
                                    sansFont(12), &VembaColors::textMuted, body));
    column->addSpacing(12);
    const int count = int(std::size(entries));
    // Made before the rows, since each row's action needs the page as the parent of the text page
    // it opens.
    auto* page = new DrillShell(QStringLiteral("Open-source licenses"), {}, body, false, parent);
    for (int i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        const QString name = QString::fromUtf8(e.name);
        const QString id = QString::fromUtf8(e.id);
        // Comparing i + 1 with the count marks the final entry, which is drawn without a dividing
        // line.
        auto* row = new LicenceRow(name, QString::fromUtf8(e.licence), i + 1 == count,
                                   [pushPage, name, id, page = QPointer<QWidget>(page)] {
                                       // The QPointer turns null when the page is deleted, so a
                                       // late tap opens nothing.
                                       if (pushPage && page)
                                           pushPage(makeLicenceTextPage(name, id, page));
                                   });
        row->setToolTip(QString::fromUtf8(e.use));
        column->addWidget(row);
    }
    // Takes up the spare height, so the rows stay together at the top.
    column->addStretch(1);
    return page;
}

namespace settings {

// Starts from the services the window was given and replaces three of them with its own: the
// version, the scheduler and the way to push a page.
void AboutSettingsPane::build(QVBoxLayout* column)
{
    AboutServices services = view().params().about;
    // The version as the window loaded it when it opened.
    services.appVersion = [version = view().appVersion()] { return version; };
    services.scheduler = view().services().scheduler;
    // If the settings window is already gone, nobody is left to take the page, so it is deleted
    // here.
    services.pushPage = [view = QPointer<SettingsView>(&view())](QWidget* page) {
        if (view)
            view->pushPage(page);
        else
            delete page;
    };
    // Created without a parent; adding it to the column hands it to the widget that owns the
    // layout.
    m_pane = new AboutPane(services);
    column->addWidget(m_pane);
}

} // namespace settings
} // namespace vemba
