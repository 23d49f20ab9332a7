#pragma once

// The popup of the real app on the screen: summoned with its hotkey, clicked at with the
// pointer and read back from the screen, for the end-to-end tests of its dialogs.
#include "app_process.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

namespace vemba::testing {

// Where a screenshot goes: the folder in VEMBA_E2E_SHOTS, or nowhere when it is not set.
inline QString e2eShotPath(const QString& name)
{
    const QByteArray dir = qgetenv("VEMBA_E2E_SHOTS");
    return dir.isEmpty() ? QString() : QString::fromLocal8Bit(dir) + QLatin1Char('/') + name + QStringLiteral(".png");
}

class PopupOnScreen : public AppProcess {
  protected:
    // The app's window as the screen shows it.
    QImage windowImage() const
    {
        const QRect frame = *windowGeometry();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .toImage();
    }
    void summon()
    {
        moveMouse(300, 120);
        key(QStringLiteral("ctrl+shift+q"));
        ASSERT_TRUE(QTest::qWaitFor([] { return focusedWindowName() == QStringLiteral("Vemba"); }, kAppWaitMs))
            << appOutput().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([this] { return windowGeometry().has_value(); }, kAppWaitMs));
        origin = windowGeometry()->topLeft();
    }
    void click(QPoint at, int times = 1, int button = 1)
    {
        const QPoint p = origin + at;
        runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                                            QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times),
                                            QStringLiteral("--delay"), QStringLiteral("60"), QString::number(button)});
        QTest::qWait(250);
    }
    // The middle of the first result row: the first white card in the popup, read off the
    // screen down a column that crosses the cards' left padding and nothing else white.
    std::optional<QPoint> firstRow() const
    {
        const QImage image = windowImage();
        constexpr int kColumn = 20;
        constexpr int kMinCard = 40;
        int top = -1;
        for (int y = 0; y < image.height(); ++y) {
            const bool white = image.pixel(kColumn, y) == qRgb(255, 255, 255);
            if (white && top < 0)
                top = y;
            if (!white && top >= 0) {
                if (y - top >= kMinCard)
                    return QPoint(150, (top + y) / 2);
                top = -1;
            }
        }
        return std::nullopt;
    }
    QPoint waitForFirstRow()
    {
        std::optional<QPoint> row;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (row = firstRow()).has_value(); }, kAppWaitMs))
            << "no result row on screen";
        return row.value_or(QPoint());
    }
    void shot(const QString& name)
    {
        if (const QString path = e2eShotPath(name); !path.isEmpty())
            runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    }

    QPoint origin;
};

} // namespace vemba::testing
