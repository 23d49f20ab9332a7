/*
 * Gives dialog tests a set of desktop services that only note what was asked, and a themed window
 * that holds one card. A test sets the answers it wants, such as nextPick or saveFails, builds a
 * card on the result of make(), shows it in the window and then reads the lists. Answers are read
 * at the moment of each call, so a test may change them while the card is up.
 */
#pragma once

#include "repo_fixture.h"
#include "theme/vemba_theme.h"
#include "ui/dialogs/dialog_parts.h"
#include "ui/popup/overlays.h"
#include "ui/popup/popup_view.h"
#include "ui/popup/result_list.h"

#include <QApplication>
#include <QTest>

namespace vemba::testing {

// The widget tests need a QApplication; the shared test main makes one when asked.
inline const bool kDialogWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

// The dialog services with recorders in place of the desktop.
struct RecordedServices {
    QStringList copied;
    QStringList opened;
    QStringList snacks;
    QList<bool> pickerOpen;
    std::optional<QList<PickedFile>> nextPick;
    QString saveFolder;
    bool saveFails = false;

    // The lambdas hold this, so the recorder must stay at its address and outlive every copy of
    // the services.
    DialogServices make()
    {
        DialogServices d;
        d.pickFiles = [this](QWidget*) { return nextPick; };
        d.setFilePickerOpen = [this](bool open) { pickerOpen << open; };
        d.copyText = [this](const QString& t) { copied << t; };
        d.openUrl = [this](const QUrl& u) {
            opened << u.toString();
            return true;
        };
        d.openPath = [this](const QString& p) {
            opened << p;
            return true;
        };
        // Item "3" is noted as "file:3", which keeps it apart from openPath entries in the same
        // list; false reports that nothing opened.
        d.openFile = [this](const Vemba& v) {
            opened << QStringLiteral("file:") + v.uid;
            return false;
        };
        d.unavailableMessage = [](const Vemba&) { return QStringLiteral("Couldn't open this file"); };
        d.saveFile = [this](const Vemba& v) -> QString {
            if (saveFails)
                throw VembaError(QStringLiteral("the file\u2019s data isn\u2019t available"));
            return QStringLiteral("/tmp/") + v.uid;
        };
        d.saveFolder = [this] { return saveFolder; };
        d.snack = [this](const QString& t) { snacks << t; };
        return d;
    }
};

// A themed window to hold one dialog card at its own size.
class DialogWindow {
  public:
    explicit DialogWindow(bool dark = true)
    {
        window = std::make_unique<QWidget>();
        VembaTheme::install(window.get(), dark ? VembaColors::dark : VembaColors::light);
        window->resize(480, 700);
    }
    // The window becomes the card's parent and deletes it. The 460 by 680 limit leaves a margin of
    // 10 on each side of the 480 by 700 window, and a refit measures against the same limit.
    template <class Card> Card* show(Card* card)
    {
        card->setParent(window.get());
        const QSize s = card->sizeWithin(QSize(460, 680));
        card->setGeometry(10, 10, s.width(), s.height());
        card->setRefit([card] {
            const QSize fit = card->sizeWithin(QSize(460, 680));
            card->resize(fit);
        });
        window->show();
        card->show();
        QApplication::processEvents();
        return card;
    }
    std::unique_ptr<QWidget> window;
};

} // namespace vemba::testing
