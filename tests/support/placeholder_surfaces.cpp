/*
 * Builds simple pages for the surface table and fills the gaps of a table that is only partly set.
 * Every page comes from placeholderSurface, which gives its two labels fixed object names. The
 * popup's refresh finds the labels by those names and changes their text in place, so the page
 * itself is kept. The popup's wording depends on its parameters and comes from the same two
 * functions on creation and on refresh, so both agree; the other pages have fixed wording and set
 * only create.
 */
#include "placeholder_surfaces.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vemba {

namespace {

// These names tie the labels made in placeholderSurface to the search in setPlaceholderText; a
// label named otherwise would keep its old text without any error.
constexpr char kTitleName[] = "surfaceTitle";
constexpr char kTextName[] = "surfaceText";

void setPlaceholderText(QWidget* page, const QString& title, const QString& text)
{
    // findChild gives null when the page has no such label, so a page built elsewhere is left as
    // it is.
    if (auto* label = page->findChild<QLabel*>(QLatin1String(kTitleName)))
        label->setText(title);
    if (auto* label = page->findChild<QLabel*>(QLatin1String(kTextName)))
        label->setText(text);
}

QString popupTitle(const PopupParams& p)
{
    // A null miniMode counts as off, so the pointer is tested before its value is read.
    return p.miniMode && p.miniMode->value() ? QStringLiteral("Mini picker") : QStringLiteral("Vemba");
}

QString popupText(const PopupParams& p)
{
    // Mini mode returns early, so its text does not mention a paused capture.
    if (p.miniMode && p.miniMode->value())
        return QStringLiteral("The mini picker will stand here: your most recent items, one keystroke from the app "
                              "you are in.");
    QString text = QStringLiteral("The popup will stand here: search your history, pick an item and paste it.");
    if (p.paused && p.paused->value())
        text += QStringLiteral("\n\nCapture is paused.");
    return text;
}

} // namespace

QWidget* placeholderSurface(const QString& title, const QString& text, QWidget* parent)
{
    // With a null parent the caller owns the page. The layout and both labels are children of the
    // page and are deleted with it.
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 28, 28, 28);
    // This stretch and the one after the labels share the spare height, which keeps the text in
    // the vertical middle.
    layout->addStretch();
    auto* heading = new QLabel(title, page);
    heading->setObjectName(QLatin1String(kTitleName));
    // font() hands out a copy, so the changes show only after setFont. A 10 point default becomes
    // 14.
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    auto* body = new QLabel(text, page);
    body->setObjectName(QLatin1String(kTextName));
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addWidget(body);
    layout->addStretch();
    return page;
}

SurfaceTable placeholderSurfaces()
{
    SurfaceTable table;
    table.popup.create = [](const PopupParams& p) { return placeholderSurface(popupTitle(p), popupText(p)); };
    table.popup.refresh = [](QWidget* page, const PopupParams& p) {
        setPlaceholderText(page, popupTitle(p), popupText(p));
    };
    table.settings.create = [](const SettingsParams&) {
        return placeholderSurface(QStringLiteral("Settings"),
                                  QStringLiteral("Settings will stand here: general, capture, search and analysis, "
                                                 "vault and storage, sync and account, about."));
    };
    table.onboarding.create = [](const OnboardingParams&) {
        return placeholderSurface(QStringLiteral("Welcome to Vemba"),
                                  QStringLiteral("The first-run setup will stand here: create your vault or connect "
                                                 "to sync. Press Escape to go on without it."));
    };
    table.installOffer.create = [](const InstallOfferParams&) {
        return placeholderSurface(QStringLiteral("Install Vemba"),
                                  QStringLiteral("The offer to install Vemba will stand here."));
    };
    table.recoveryKit.create = [](const RecoveryKitParams&) {
        return placeholderSurface(QStringLiteral("Recovery kit"),
                                  QStringLiteral("Your recovery kit will stand here, to save and confirm."));
    };
    return table;
}

SurfaceTable withPlaceholders(SurfaceTable table)
{
    const SurfaceTable plain = placeholderSurfaces();
    // Generic because each entry has its own parameter type. An entry without create is replaced
    // whole, including its refresh; one with create is left untouched, even if it has no refresh.
    auto fill = [](auto& entry, const auto& fallback) {
        if (!entry.create)
            entry = fallback;
    };
    fill(table.popup, plain.popup);
    fill(table.settings, plain.settings);
    fill(table.onboarding, plain.onboarding);
    fill(table.installOffer, plain.installOffer);
    fill(table.recoveryKit, plain.recoveryKit);
    return table;
}

} // namespace vemba
