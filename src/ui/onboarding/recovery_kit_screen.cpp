/*
 * Shows the recovery kit once, with ways to copy and save it, and can ask the user to retype two
 * of its groups before going on. The whole page is made by build(), which runs when a theme is
 * first found and again when the palette becomes a different one. What must survive a rebuild is
 * kept in the screen: the proof, the copied mark, the status and the closed flag, while typed text
 * is carried over by hand. User actions change that state and then call refresh(), which writes it
 * into the current widgets. The page ends with closed(), emitted at most once.
 */
#include "ui/onboarding/recovery_kit_screen.h"

#include "theme/vemba_theme.h"
#include "ui/onboarding/logic/kit_file.h"
#include "ui/onboarding/onboarding_parts.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace vemba {

using namespace onboarding_parts;

namespace {

// How long the chip reads "Copied" after a copy, in milliseconds.
constexpr qint64 kCopiedMs = 1600;

QLineEdit* groupEdit(const QString& hint, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    // The frame and the macOS focus ring are turned off because fieldBox() draws the box around
    // the input.
    edit->setFrame(false);
    edit->setFont(monoFont(14, 500, 2));
    edit->setPlaceholderText(hint);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The sensitive-data hint asks input methods not to remember what is typed, as these groups
    // are part of the kit.
    edit->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                              Qt::ImhSensitiveData);
    return edit;
}

} // namespace

KitPageServices KitPageServices::desktop(std::function<void(const QString& text)> copySensitive, Scheduler* scheduler)
{
    KitPageServices services;
    services.copy = std::move(copySensitive);
    // Looked up at each download rather than once here; Qt returns an empty path when it cannot
    // determine the folder.
    services.downloadsFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); };
    services.scheduler = scheduler;
    return services;
}

// The proof takes randomBelow from m_services, since the parameter has been moved from by then.
// Members are initialised in declaration order, so m_services has to stay declared before m_proof.
RecoveryKitScreen::RecoveryKitScreen(const QString& kitText, bool requireProof, KitPageServices services,
                                     QWidget* parent)
    : QWidget(parent), m_kitText(kitText), m_services(std::move(services)),
      m_proof(kitText, requireProof, m_services.randomBelow)
{
    setObjectName(QStringLiteral("recoveryKitScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Without a window yet it is drawn once it has one.
    if (VembaTheme::nearest(this))
        build();
}

bool RecoveryKitScreen::event(QEvent* event)
{
    // Made before it had a place: drawn again in the palette of the window it went into.
    if (event->type() == QEvent::ParentChange && VembaTheme::nearest(this) && m_builtWith != &colorsOf(this))
        build();
    return QWidget::event(event);
}

// Compares the address of the palette used last with the current one, so repeated calls under the
// same palette cost nothing and leave the widgets alone.
void RecoveryKitScreen::restyle()
{
    if (VembaTheme::nearest(this) && m_builtWith != &colorsOf(this))
        build();
}

void RecoveryKitScreen::build()
{
    // Read before the old frame goes, because the inputs are deleted with it.
    const QString firstTyped = m_first ? m_first->text() : QString();
    const QString secondTyped = m_second ? m_second->text() : QString();
    if (m_frame) {
        // Hidden at once so that it takes no room beside the new frame, but deleted later, as a
        // rebuild may start while one of its widgets is still handling an event.
        m_frame->hide();
        m_frame->deleteLater();
    }
    // A page that does not ask for groups leaves these null, and canContinue() and the end of
    // build() test for that.
    m_first = m_second = nullptr;
    const VembaColors& c = colorsOf(this);
    m_builtWith = &c;
    // The frame's scrolling area takes the page's background from here.
    QPalette pagePalette = palette();
    pagePalette.setColor(QPalette::Window, tokenColor(c.bg));
    setPalette(pagePalette);
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 10, 20, 12);
    column->setSpacing(8);

    // With 4.0 the size keeps its fraction: 16 * 4.0 / 3 is about 21.33, where whole numbers would
    // give 21.
    column->addWidget(textLabel(QStringLiteral("Save your recovery kit"), sansFont(16 * 4.0 / 3, 600), c.text, body));
    column->addWidget(
        textLabel(QStringLiteral("VEMBA KEEPS NO COPY \u00b7 STORE IT OFFLINE"), monoFont(11), c.accentMuted, body));
    column->addWidget(textLabel(QStringLiteral("The only way back into your data if you forget your vault passphrase. "
                                               "We cannot recover it for you. Print it or store it in a password "
                                               "manager."),
                                sansFont(13), c.textSecondary, body));

    QWidget* box = card(&VembaColors::inset, &VembaColors::border, body);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(14, 10, 10, 12);
    boxColumn->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->addWidget(textLabel(QStringLiteral("RECOVERY KIT"), monoFont(10.5, 600, 1), c.textMuted, box));
    top->addStretch(1);
    GhostButtonSpec chip;
    chip.icon = 0xE09E;
    chip.label = QStringLiteral("Copy");
    chip.height = 26;
    chip.style = GhostStyle::ghost;
    chip.iconSize = 13;
    m_copyChip = new GhostButton(chip, [this] { copy(); }, box);
    m_copyChip->setAccessibleName(QStringLiteral("Copy"));
    top->addWidget(m_copyChip);
    boxColumn->addLayout(top);
    QLabel* kit = textLabel(m_kitText, monoFont(13 * 4.0 / 3), c.accentText, box);
    kit->setObjectName(QStringLiteral("kitText"));
    kit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    kit->setWordWrap(true);
    boxColumn->addWidget(kit);
    column->addWidget(box);

    auto* downloadRow = new QHBoxLayout;
    GhostButtonSpec dl;
    dl.icon = 0xE0B2;
    dl.label = QStringLiteral("Download");
    dl.height = 32;
    dl.style = GhostStyle::ghost;
    dl.iconSize = 14;
    auto* downloadButton = new GhostButton(dl, [this] { download(); }, body);
    downloadButton->setAccessibleName(QStringLiteral("Download"));
    downloadRow->addWidget(downloadButton);
    m_statusLabel = textLabel(QString(), sansFont(12.5), c.accent, body);
    m_statusLabel->setObjectName(QStringLiteral("kitStatus"));
    downloadRow->addWidget(m_statusLabel, 1);
    column->addLayout(downloadRow);

    if (m_proof.asksForGroups()) {
        column->addSpacing(4);
        column->addWidget(textLabel(QStringLiteral("Confirm you saved it: re-type these two groups from your kit."),
                                    sansFont(13), c.text, body));
        const onboarding::GroupPicks picks = m_proof.picks();
        // The picks count from zero and the hints from one, so a pick of 0 reads "Type group 1".
        // Text carried over a rebuild fits its field only while picks() gives the same groups.
        m_first = groupEdit(QStringLiteral("Type group ") + QString::number(picks.first + 1), body);
        m_second = groupEdit(QStringLiteral("Type group ") + QString::number(picks.second + 1), body);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        for (QLineEdit* edit : {m_first, m_second}) {
            QPalette pal = edit->palette();
            pal.setColor(QPalette::Base, Qt::transparent);
            pal.setColor(QPalette::Text, tokenColor(c.text));
            pal.setColor(QPalette::PlaceholderText, tokenColor(c.textHint));
            edit->setPalette(pal);
            // Capital letters by default, as the kit shows them.
            connect(edit, &QLineEdit::textEdited, this, [edit](const QString& text) {
                // setText() moves the cursor to the end, so the place is kept: typing x between A
                // and B leaves the cursor at 2, not 3. It does not emit textEdited, so this
                // handler is not called again by its own change.
                const int at = edit->cursorPosition();
                if (text != text.toUpper()) {
                    edit->setText(text.toUpper());
                    edit->setCursorPosition(at);
                }
            });
            // Unlike textEdited, this also fires for text set by the program, so Continue follows
            // the capitalised and the carried-over text too.
            connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
            // Enter goes on as "Continue" does, once both groups match.
            connect(edit, &QLineEdit::returnPressed, this, [this] { pressContinue(); });
            row->addWidget(fieldBox(edit, body), 1);
        }
        column->addLayout(row);
    }
    column->addStretch(1);
    // Starts without an action and so disabled; refresh() gives it one when canContinue() allows.
    m_continue = primaryButton(QStringLiteral("Continue"), {}, body);
    column->addWidget(m_continue);

    auto* frame = new DrillShell(QStringLiteral("Recovery kit"), {}, body, false, this);
    layout()->addWidget(frame);
    m_frame = frame;
    // Shares m_closed with pressContinue(), so Back and Continue together emit closed() no more
    // than once, even across a rebuild.
    connect(frame, &DrillShell::backRequested, this, [this] {
        if (!m_closed) {
            m_closed = true;
            emit closed();
        }
    });
    // Gone through from the keyboard, as the first-run steps before it are.
    for (Hoverable* control : frame->findChildren<Hoverable*>())
        control->setKeyboardTap(true);
    // Each setText() already runs refresh(), which needs the new chip, status label and button in
    // place, so this stays at the end.
    if (m_first) {
        m_first->setText(firstTyped);
        m_second->setText(secondTyped);
    }
    // Needed even without the group fields: it brings the copied mark, the status and the button's
    // action into the new widgets.
    refresh();
}

RecoveryKitScreen::~RecoveryKitScreen()
{
    // The timer's callback holds this screen, so a pending one must not outlive it. The scheduler
    // in turn has to outlive the screen.
    if (m_copyTimer && m_services.scheduler)
        m_services.scheduler->cancel(*m_copyTimer);
}

bool RecoveryKitScreen::canContinue() const
{
    if (!m_proof.requireProof())
        return true;
    if (!m_first || !m_second)
        return false;
    return m_proof.satisfied(m_first->text(), m_second->text());
}

void RecoveryKitScreen::copy()
{
    if (m_services.copy)
        m_services.copy(m_kitText);
    // A second copy starts the full time again: clicked at 0 and at 1000 ms, the chip changes back
    // at 2600, not at 1600. Without a scheduler it keeps reading "Copied".
    if (m_copyTimer && m_services.scheduler)
        m_services.scheduler->cancel(*m_copyTimer);
    m_copyTimer.reset();
    m_copied = true;
    if (m_services.scheduler)
        m_copyTimer = m_services.scheduler->singleShot(kCopiedMs, [this] {
            // This timer has fired, so its id is dropped and later calls do not try to cancel it.
            m_copyTimer.reset();
            m_copied = false;
            refresh();
        });
    refresh();
}

void RecoveryKitScreen::download()
{
    // Without a folder function the path is empty, and saveKitFile() decides what becomes of it; a
    // result without a path counts as the failure that is shown.
    const QString folder = m_services.downloadsFolder ? m_services.downloadsFolder() : QString();
    QString why;
    const std::optional<QString> written = onboarding::saveKitFile(folder, onboarding::kitFileBytes(m_kitText), &why);
    m_statusError = !written;
    // A failure says why and where, so that the user can fix it or copy the kit instead.
    m_status = written ? QStringLiteral("Recovery kit saved to ") + QDir::toNativeSeparators(*written)
                       : QStringLiteral("Could not save the recovery kit: ") + why;
    refresh();
}

void RecoveryKitScreen::pressContinue()
{
    // Enter in a group field comes here whatever the button's state, so the check is made again.
    // The flag is set before the signal, so a handler that leads back here finds the page already
    // closed.
    if (!canContinue() || m_closed)
        return;
    m_closed = true;
    emit closed();
}

void RecoveryKitScreen::refresh()
{
    // Before the first build() there are no widgets to write to.
    if (!m_copyChip)
        return;
    const VembaColors& c = colorsOf(this);
    // Starts from the chip's current spec, so the height and icon size set in build() are kept.
    GhostButtonSpec chip = m_copyChip->spec();
    chip.icon = m_copied ? 0xE06C : 0xE09E;
    chip.label = m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
    chip.style = GhostStyle::active;
    m_copyChip->setSpec(chip);
    m_statusLabel->setText(m_status.value_or(QString()));
    QPalette pal = m_statusLabel->palette();
    pal.setColor(QPalette::WindowText, tokenColor(m_statusError ? c.dangerText : c.accent));
    m_statusLabel->setPalette(pal);
    // An empty function is what disables the button, so its look and its reaction change together
    // as the groups are typed.
    m_continue->setOnPressed(canContinue() ? std::function<void()>([this] { pressContinue(); })
                                           : std::function<void()>());
}

} // namespace vemba
