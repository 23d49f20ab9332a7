/*
 * Shows the account's devices as a list of rows and lets the user rename, remove or add one. The
 * model holds the data and the errors, and each change it signals replaces the whole body with a
 * new one built from its current state. Row buttons start a coroutine that asks the user through a
 * replaceable hook and then hands the answer to the model. Since the page may be closed while a
 * question is open, these coroutines check that it still exists before they touch it again.
 */
#include "ui/account/devices_screen.h"

#include "ui/account/add_device_screen.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"
#include "ui/widgets/spinner.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

namespace vemba {

namespace {

constexpr char32_t kAddGlyph = 0xE13D;
constexpr char32_t kRenameGlyph = 0xE1F9;
constexpr char32_t kRemoveGlyph = 0xE18E;

// The "outdated" pill after an older device's name.
class OutdatedBadge : public QWidget {
  public:
    explicit OutdatedBadge(QWidget* parent) : QWidget(parent) { setFixedSize(58, 16); }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset makes the 58 by 16 box 57 by 15, which leaves room for a thin
        // outline inside the widget; radius 8 is half the height and rounds the ends fully.
        fillRounded(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, tokenAt(c.accent, 0.14),
                    tokenAt(c.accent, 0.5));
        p.setFont(monoFont(9.5));
        p.setPen(tokenColor(c.accent));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("outdated"));
    }
};

} // namespace

DevicesScreen::DevicesScreen(DevicesSetup setup, std::optional<AddDeviceSetup> addDevice, PageHost host,
                             QWidget* parent)
    : QWidget(parent), m_model(new DevicesModel(std::move(setup), this)), m_addDevice(std::move(addDevice)),
      m_host(std::move(host))
{
    // Both hooks are looked up at each rename or remove, so one replaced after construction takes
    // effect from the next question on.
    askLabel = [this](QString current) { return defaultAskLabel(std::move(current)); };
    askRemove = [this](DeviceEntry device) {
        return askConfirm(this, ConfirmText{QStringLiteral("Remove device?"), DevicesModel::removeQuestion(device),
                                            QStringLiteral("Remove"), true});
    };
    // The holder stays for the life of the page while rebuild() swaps the body inside it. Its
    // layout must exist before the model's signal is connected below, because rebuild() adds to
    // it.
    m_holder = new QWidget;
    m_holderLayout = new QVBoxLayout(m_holder);
    m_holderLayout->setContentsMargins(0, 0, 0, 0);
    QList<QWidget*> actions;
    if (m_addDevice) {
        GhostButtonSpec spec{kAddGlyph, {}, QStringLiteral("Add a device"), 28};
        auto* add = new GhostButton(spec, [this] { openAddDevice(); });
        add->setObjectName(QStringLiteral("addDeviceButton"));
        actions << add;
    }
    auto* shell = new DrillShell(QStringLiteral("Your devices"), actions, m_holder, false, this);
    connect(shell, &DrillShell::backRequested, this, [this] {
        if (m_host.close)
            m_host.close(this);
    });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    connect(m_model, &DevicesModel::changed, this, [this] { rebuild(); });
    // An empty version is passed on as no version at all.
    m_model->setAppVersion(DeviceDirectory::appVersion().isEmpty() ? std::nullopt
                                                                   : std::optional(DeviceDirectory::appVersion()));
    // Builds the first body whether or not the call above signalled a change.
    rebuild();
}

void DevicesScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can get several show events, and the flag keeps later ones from loading again. It
    // is set only when a load really starts, so a page that could not load yet tries again the
    // next time it is shown.
    if (!m_loaded && m_model->canLoad()) {
        m_loaded = true;
        m_model->load();
    }
}

void DevicesScreen::rebuild()
{
    // The change may come from a button inside the old body whose handler is still running, so the
    // body is deleted later, from the event loop. Hiding it at once keeps it from taking up room
    // beside the new one until then.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = buildBody();
    m_holderLayout->addWidget(m_body);
}

QWidget* DevicesScreen::buildBody()
{
    const VembaColors& c = colorsOf(this);
    auto* body = new QWidget(m_holder);
    body->setObjectName(QStringLiteral("devicesBody"));
    body->setMinimumWidth(480);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The states are tested in order: a load error replaces the list, and a list not there yet
    // shows the spinner. A list that is present but empty passes both tests and gives no rows.
    if (m_model->loadError()) {
        auto* text = makeText(*m_model->loadError(), sansFont(12.5), c.textMuted, body, true);
        text->setObjectName(QStringLiteral("loadError"));
        col->addWidget(text);
        return body;
    }
    if (!m_model->devices()) {
        col->addSpacing(40);
        col->addWidget(new Spinner(&VembaColors::accent, body), 0, Qt::AlignHCenter);
        return body;
    }
    if (m_model->rowError()) {
        auto* text = makeText(*m_model->rowError(), sansFont(11.5), c.dangerText, body);
        text->setObjectName(QStringLiteral("rowError"));
        col->addWidget(text);
        col->addSpacing(6);
    }
    // Read once, so that all rows tell their age against the same moment.
    const qint64 now = m_model->nowSecs();
    const QList<DeviceEntry>& devices = *m_model->devices();
    for (int i = 0; i < devices.size(); ++i) {
        // A copy, since the row's handlers capture it and may run after the model has replaced its
        // list.
        const DeviceEntry device = devices[i];
        auto* trailing = new QWidget;
        auto* tl = new QHBoxLayout(trailing);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(2);
        tl->addWidget(makeGhostIconButton(kRenameGlyph, [this, device] { renameDevice(device); }, 26, 14,
                                          QStringLiteral("Rename"), true, trailing));
        // The device the user is sitting at gets no remove button.
        if (!device.thisDevice)
            tl->addWidget(makeGhostIconButton(kRemoveGlyph, [this, device] { removeDevice(device); }, 26, 14,
                                              QStringLiteral("Remove"), true, trailing));
        DrillRow::Spec spec;
        spec.icon = DevicesModel::iconFor(device.platform);
        spec.title = device.label;
        spec.subtitle = m_model->metaLine(device, now);
        spec.onTap = [this, device] { renameDevice(device); };
        // With three devices, the row at i = 2 is the last, as 2 + 1 equals the size.
        spec.last = i + 1 == devices.size();
        spec.trailing = trailing;
        if (m_model->outdated(device)) {
            auto* badge = new OutdatedBadge(nullptr);
            badge->setToolTip(m_model->outdatedTooltip(device));
            spec.badge = badge;
        }
        auto* row = new DrillRow(spec, body);
        row->setObjectName(QStringLiteral("deviceRow"));
        col->addWidget(row);
    }
    col->addStretch(1);
    return body;
}

void DevicesScreen::renameDevice(const DeviceEntry& device)
{
    // The task is not awaited: the coroutine runs on by itself. It takes the device by value
    // because the reference may belong to a row that is gone before the user answers.
    runRename(device);
}

QCoro::Task<> DevicesScreen::runRename(DeviceEntry device)
{
    QPointer<DevicesScreen> self(this);
    m_model->clearRowError();
    auto asking = askLabel(device.label);
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self)
        co_return;
    // A cancelled dialog reaches the model too, as an absent label, whereas runRemove stops by
    // itself on a "no".
    m_model->rename(device, answer);
}

QCoro::Task<std::optional<QString>> DevicesScreen::defaultAskLabel(QString current)
{
    const VembaColors& c = colorsOf(this);
    auto* card = new SheetCard(360, QStringLiteral("Rename device"), QStringLiteral("Cancel"), QStringLiteral("Save"),
                               GhostStyle::active, c, 12);
    auto* edit = new QLineEdit(current);
    edit->setObjectName(QStringLiteral("renameField"));
    edit->setPlaceholderText(QStringLiteral("Device name"));
    styleInput(edit, c);
    card->addContent(edit);
    card->actionButton()->setObjectName(QStringLiteral("renameSave"));
    card->adjustSize();
    QPointer<ModalSheet> sheet = new ModalSheet(this, card);
    QPointer<QLineEdit> field = edit;
    std::optional<QString> typed;
    // Save and the Return key share this handler. It writes into a local of the coroutine by
    // reference, so the check for a sheet that is gone or hidden must come first: after the answer
    // that local may no longer exist.
    const auto answer = [&typed, field, s = sheet] {
        if (!s || !s->isVisible())
            return; // answered already
        if (field)
            typed = field->text().trimmed();
        s->finish(true);
    };
    card->actionButton()->setOnPressed(answer);
    QObject::connect(edit, &QLineEdit::returnPressed, card, answer);
    card->cancelButton()->setOnPressed([s = sheet] {
        if (s)
            s->finish(false);
    });
    edit->setFocus();
    edit->selectAll();
    const bool yes = co_await qCoro(sheet.data(), &ModalSheet::answered);
    // Typed text counts only when the sheet was confirmed. "  Desk " comes back as "Desk", and a
    // field left blank comes back as an empty string, which is not the same as a cancel. Only
    // locals are used after the wait, so the page itself may be gone by then.
    co_return yes ? typed : std::nullopt;
}

void DevicesScreen::removeDevice(const DeviceEntry& device)
{
    runRemove(device);
}

QCoro::Task<> DevicesScreen::runRemove(DeviceEntry device)
{
    QPointer<DevicesScreen> self(this);
    m_model->clearRowError();
    auto asking = askRemove(device);
    const bool yes = co_await std::move(asking);
    // The page is tested as well as the answer, because the model goes with it.
    if (!self || !yes)
        co_return;
    m_model->remove(device);
}

void DevicesScreen::openAddDevice()
{
    // Does nothing without the setup or when the host cannot push pages.
    if (!m_addDevice || !m_host.push)
        return;
    auto* page = new AddDeviceScreen(*m_addDevice, m_host, this);
    QPointer<DevicesScreen> self(this);
    // The callback reads the list again so that a device just added shows up, provided this page
    // still exists.
    m_host.push(page, [self] {
        if (self)
            self->m_model->load();
    });
}

} // namespace vemba
