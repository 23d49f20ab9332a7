/*
 * Draws the About pane and the install offer with canned data and saves each look as a PNG. Every
 * shot gets a fresh window on the stack, so its theme, layout and child widgets go when the loop
 * body ends. The services handed to the views are coroutines that answer without waiting, so no
 * network or disk copy is involved. The order matters: install the theme, add the view, show the
 * window, trigger the state, then let save() run the event loop and grab.
 */
#include "ui/settings/update_shots.h"

#include "theme/vemba_theme.h"
#include "ui/install_offer/install_offer_view.h"
#include "ui/settings/about_pane.h"
#include "ui/widgets/paint.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <qcoro/qcorotimer.h>

namespace vemba {

namespace {

// The page behind a pane: the window's background, as the settings window draws it.
class Backdrop : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), tokenColor(VembaTheme::of(this).bg));
    }
};

// Taken by value, so the coroutine keeps its own copy of the result for as long as the task lives.
QCoro::Task<UpdateResult> answer(UpdateResult r)
{
    co_return r;
}

QCoro::Task<bool> failedCopy()
{
    co_return false;
}

bool save(QWidget& window, const QString& file)
{
    // Several rounds, because handling one event can post others, such as a layout request
    // followed by a repaint. A grab taken too early would show a half-settled window.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    if (window.grab().save(file))
        return true;
    std::fprintf(stderr, "could not write %s\n", qPrintable(file));
    return false;
}

} // namespace

// Each palette gives two About shots and two offer shots, so a full run answers 2 * (2 + 2) = 8,
// the value of kUpdateShots. A file that can't be written adds 0 and the run goes on.
int writeUpdateShots(const QString& folder)
{
    int written = 0;
    for (const bool dark : {true, false}) {
        const QString palette = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const bool failed : {false, true}) {
            Backdrop window;
            VembaTheme::install(&window, dark ? VembaColors::dark : VembaColors::light);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(28, 24, 28, 24);
            UpdateResult result;
            if (failed) {
                result.outcome = UpdateOutcome::failed;
                result.message = QStringLiteral("The update check timed out reaching vemba.app.");
            }
            else {
                result.outcome = UpdateOutcome::available;
                result.info = UpdateInfo{QStringLiteral("0.2.0"), QStringLiteral("https://vemba.app/vemba-0.2.0.tar.gz"),
                                         QStringLiteral("Faster search over large histories.\nThe About pane."),
                                         std::nullopt};
            }
            AboutServices services;
            services.appVersion = [] { return QStringLiteral("0.1.0"); };
            services.checkForUpdate = [result](QString) { return answer(result); };
            auto* pane = new AboutPane(services, &window);
            layout->addWidget(pane);
            window.resize(600, 640);
            window.show();
            pane->checkUpdates();
            const QString name = failed ? QStringLiteral("about-failed") : QStringLiteral("about-update");
            written += save(window, QDir(folder).filePath(name + QLatin1Char('-') + palette + QStringLiteral(".png")));
        }
        for (const bool manual : {false, true}) {
            QWidget window;
            VembaTheme::install(&window, dark ? VembaColors::dark : VembaColors::light);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* offer = new InstallOfferView({QStringLiteral("diskImage"), [] { return failedCopy(); }, [] {}, [] {}},
                                               &window);
            layout->addWidget(offer);
            window.resize(460, 420);
            window.show();
            if (manual) {
                // The click lands in the middle of the button, so the window has to be laid out
                // before it is made.
                QApplication::processEvents();
                // The copy fails at once: the view shows the manual way.
                QTest::mouseClick(offer->primaryButton(), Qt::LeftButton);
                QApplication::processEvents();
            }
            const QString name = manual ? QStringLiteral("install-offer-manual") : QStringLiteral("install-offer");
            written += save(window, QDir(folder).filePath(name + QLatin1Char('-') + palette + QStringLiteral(".png")));
        }
    }
    return written;
}

} // namespace vemba
