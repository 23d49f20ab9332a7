/*
 * Runs the tests with one Qt application object that GoogleTest creates before the first test and
 * destroys after the last, while main is still running.
 */
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The Qt application keeps references to argc and argv, so both must outlive it; locals of SetUp()
// would be gone too early.
int g_argc = 1;
char g_arg0[] = "vemba-tests";
char* g_argv[] = {g_arg0, nullptr};

// VEMBA_TEST_APP selects the application object: "widgets" (a QApplication),
// "gui" (QGuiApplication) or, by default, a QCoreApplication.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const QByteArray kind = qgetenv("VEMBA_TEST_APP");
        if (kind == "widgets")
            m_app = std::make_unique<QApplication>(g_argc, g_argv);
        else if (kind == "gui")
            m_app = std::make_unique<QGuiApplication>(g_argc, g_argv);
        else
            m_app = std::make_unique<QCoreApplication>(g_argc, g_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    return RUN_ALL_TESTS();
}
