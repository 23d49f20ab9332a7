// The app's file and folder pickers on Qt's own dialog: a system folder such as /proc is
// listed from the names alone, so the window answers at once, and a folder the app
// cannot use is refused at the choice with its reason (a read-only one among them, in
// the table: the dialog's own test stays away from folders made read-only for root).
#include "platform/folder_check.h"
#include "ui/widgets/file_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vemba;

namespace {

// The widgets need a QApplication; the shared test main makes one when asked before it runs.
const bool kWidgetsApp = (qputenv("VEMBA_TEST_APP", "widgets"), true);

// Ends the process when the test does not come back in time: a thread held in a read
// of a system file never returns to fail the test by itself.
class Watchdog {
  public:
    Watchdog(std::chrono::seconds limit, const char* what)
        : m_thread([this, limit, what] {
              std::unique_lock lock(m_mutex);
              if (!m_wake.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "%s did not answer within %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

bool waitFor(const std::function<bool()>& done, int ms = 20'000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Answers every message box that comes up while it lives (a modal one runs its own loop
// inside the call that opened it) and keeps their texts.
class MessageAnswers {
  public:
    MessageAnswers()
    {
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && !m_answered.contains(box)) {
                    m_answered << box;
                    said << box->text();
                    box->accept();
                }
        });
        m_poll.start(10);
    }
    QStringList said;

  private:
    QTimer m_poll;
    QList<QPointer<QMessageBox>> m_answered;
};

QDialogButtonBox* buttonsOf(QFileDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
}

// Chooses what is typed in the dialog's name field, as the user does with its button.
void chooseTyped(QFileDialog& dialog, const QString& typed)
{
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    // Typed where the keyboard is: the dialog then chooses what is typed, not what an
    // earlier typing selected in its list.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    edit->setFocus();
    edit->setText(typed);
    QDialogButtonBox* buttons = buttonsOf(dialog);
    ASSERT_NE(buttons, nullptr);
    QPushButton* choose = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(choose, nullptr);
    ASSERT_TRUE(choose->isEnabled());
    QTest::mouseClick(choose, Qt::LeftButton);
}

} // namespace

TEST(FilePickers, TheFolderPickerListsProcAtOnceAndRefusesAProcessFolder)
{
    if (!QFileInfo(QStringLiteral("/proc/kmsg")).exists())
        GTEST_SKIP() << "this system has no /proc/kmsg";
    const Watchdog watchdog(std::chrono::seconds(120), "the folder picker over /proc");
    {
        PickerDialog dialog(nullptr, QStringLiteral("Backup folder"), QStringLiteral("/proc"),
                            PickerDialog::Pick::folderToWrite);
        dialog.setViewMode(QFileDialog::Detail);
        auto* model = dialog.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        dialog.show();
        // The whole of /proc is listed (kmsg among it), and the window goes on answering.
        ASSERT_TRUE(waitFor([&] {
            for (const QList<QVariant>& args : loaded)
                if (args.value(0).toString() == QLatin1String("/proc"))
                    return true;
            return false;
        }));
        ASSERT_TRUE(waitFor([&] { return model->rowCount(model->index(QStringLiteral("/proc"))) > 0; }));

        // Into /proc/1 as the user types it; choosing it is refused with the reason and the
        // dialog stays open.
        dialog.setDirectory(QStringLiteral("/proc/1"));
        ASSERT_TRUE(waitFor([&] {
            for (const QList<QVariant>& args : loaded)
                if (args.value(0).toString() == QLatin1String("/proc/1"))
                    return true;
            return false;
        }));
        MessageAnswers messages;
        chooseTyped(dialog, QStringLiteral("/proc/1"));
        ASSERT_TRUE(waitFor([&] { return !messages.said.isEmpty(); }));
        EXPECT_EQ(messages.said, QStringList{QStringLiteral("/proc/1 is not a normal folder.")});
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);

        // A normal folder is taken as it is chosen.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QSignalSpy chosen(&dialog, &QFileDialog::fileSelected);
        chooseTyped(dialog, dir.path());
        ASSERT_TRUE(waitFor([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(chosen.size(), 1);
        EXPECT_EQ(QDir::cleanPath(chosen.at(0).at(0).toString()), QDir::cleanPath(dir.path()));
        EXPECT_EQ(messages.said.size(), 1);
    }
    // The dialog's listing thread has ended with it: nothing is left reading.
}

TEST(FilePickers, TypesAreToldFromNamesWithoutOpeningTheFile)
{
    const NameOnlyIconProvider icons;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile png(dir.filePath(QStringLiteral("picture.png")));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write("not really a picture");
    png.close();
    // A PNG by its name, whatever its bytes; a file whose name says nothing is a file.
    EXPECT_TRUE(icons.type(QFileInfo(png.fileName())).contains(QStringLiteral("PNG")));
    EXPECT_EQ(icons.type(QFileInfo(dir.path())), QStringLiteral("Folder"));
    if (QFileInfo(QStringLiteral("/proc/kmsg")).exists()) {
        const Watchdog watchdog(std::chrono::seconds(60), "the type of /proc/kmsg");
        EXPECT_EQ(icons.type(QFileInfo(QStringLiteral("/proc/kmsg"))), QStringLiteral("File"));
        EXPECT_FALSE(icons.icon(QFileInfo(QStringLiteral("/proc/kmsg"))).isNull());
    }
}

namespace {

// A folder even the superuser cannot write into: read-only modes, and for root (whom
// modes do not stop) the immutable attribute, taken off again when it goes.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const QString& path) : m_path(path)
    {
        ::chmod(QFile::encodeName(path).constData(), 0555);
        if (::geteuid() == 0)
            m_immutable = setFlag(true);
    }
    ~ReadOnlyFolder()
    {
        if (m_immutable)
            setFlag(false);
        ::chmod(QFile::encodeName(m_path).constData(), 0755);
    }
    bool readOnly() const { return ::access(QFile::encodeName(m_path).constData(), W_OK) != 0; }

  private:
    bool setFlag(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString m_path;
    bool m_immutable = false;
};

} // namespace

TEST(FilePickers, FoldersTheAppCannotUseAreRefusedWithTheirReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString missing = dir.filePath(QStringLiteral("gone"));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const ReadOnlyFolder readOnly(locked);

    struct Case {
        QString path;
        FolderUse use;
        std::optional<QString> problem;
    };
    const QList<Case> cases{
        {QStringLiteral("/proc/1"), FolderUse::write, QStringLiteral("/proc/1 is not a normal folder.")},
        {QStringLiteral("/proc"), FolderUse::read, QStringLiteral("/proc is not a normal folder.")},
        {QStringLiteral("/sys/kernel"), FolderUse::read, QStringLiteral("/sys/kernel is not a normal folder.")},
        {file, FolderUse::write, file + QStringLiteral(" is a file, not a folder.")},
        {missing, FolderUse::write, missing + QStringLiteral(" doesn\u2019t exist.")},
        {locked, FolderUse::write, locked + QStringLiteral(" is read-only.")},
        // Read from, a read-only folder serves; so does a normal one either way.
        {locked, FolderUse::read, std::nullopt},
        {dir.path(), FolderUse::write, std::nullopt},
        {QString(), FolderUse::write, QStringLiteral("No folder chosen.")},
    };
    for (const Case& c : cases) {
        if (c.path == locked && c.use == FolderUse::write && !readOnly.readOnly()) {
            ADD_FAILURE() << "could not make a read-only folder here";
            continue;
        }
        if (c.path.startsWith(QLatin1String("/sys")) && !QFileInfo::exists(c.path))
            continue;
        EXPECT_EQ(folderProblem(c.path, c.use), c.problem) << c.path.toStdString();
    }

    // Files to read: a system file is refused; a normal one, a missing one and a folder are
    // left to the dialog (it opens a folder and names a missing file itself).
    if (QFileInfo::exists(QStringLiteral("/proc/kmsg")))
        EXPECT_EQ(readableFileProblem(QStringLiteral("/proc/kmsg")),
                  QStringLiteral("/proc/kmsg is not a normal file."));
    for (const QString& fine : {file, missing, dir.path()})
        EXPECT_EQ(readableFileProblem(fine), std::nullopt) << fine.toStdString();
}
