#pragma once

#include "desk/local_desk_repo.h"
#include "ui/settings/logic/file_chooser.h"
#include "ui/settings/logic/pane_model.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vemba::settings {

// The first rows of the Vault & storage pane: how much history is kept (by count and by
// age), clearing the history, the local image cache and its re-download when synced,
// the folder for saved files, and the data folder with the database's size. The three
// storage actions run one at a time and end in the pane's status line.
class StorageRows : public PaneModel {
  public:
    // `reveal` shows a folder in the file manager.
    using Reveal = std::function<void(const QString& folder)>;
    StorageRows(LocalDeskRepo& repo, FileChooser& chooser, Reveal reveal);

    // What the rows read from the controller, afresh at every build.
    struct Readings {
        bool synced = false;    // a vault key and a server address: the image cache rows
        bool connected = false; // a vault key: the wording of clearing the history
        std::optional<qint64> retainCount;
        std::optional<qint64> retainDays;
        int historyCount = 0;
        qint64 localBlobBytes = 0;
        std::optional<QString> saveDir;
        QString dataDir;
        qint64 dbBytes = 0;
        static Readings of(LocalDeskRepo& repo);
    };

    struct Segment {
        QString label;
        std::optional<qint64> value;
    };
    // "Keep everything", 100, 500, 1,000, 10,000.
    static const QList<Segment>& countSegments();
    // "Never", "30 days", "90 days", "1 year".
    static const QList<Segment>& ageSegments();
    // The first segment whose value is the stored one; else the first ("Keep everything",
    // "Never").
    static int countIndex(const std::optional<qint64>& stored);
    static int ageIndex(const std::optional<qint64>& stored);
    void chooseCount(int index);
    void chooseAge(int index);

    static QString clearHistorySubtitle(bool connected);
    struct Question {
        QString title;
        QString body;
        QString cancel;
        QString confirm; // drawn in the danger colour
    };
    static Question clearHistoryQuestion(int count, bool connected);
    bool clearHistoryEnabled(const Readings& r) const { return !m_busy && r.historyCount > 0; }
    // After the user said yes.
    QCoro::Task<> clearHistory();

    static QString imageCacheSubtitle(bool synced);
    bool storageActionsEnabled() const { return !m_busy; }
    QCoro::Task<> clearCache();
    QCoro::Task<> redownload();

    // The save folder, or "Downloads" when none is chosen.
    static QString saveLocationText(const std::optional<QString>& dir);
    void chooseSaveDir();
    void resetSaveDir();
    void openDataFolder();

    // The status line at the foot of the pane.
    bool busy() const { return m_busy; }
    const QString& message() const { return m_msg; }

  private:
    // The busy flag and text of a storage action, then its answer.
    void begin(const QString& busyText);
    void finish(const QString& text);

    LocalDeskRepo& m_repo;
    FileChooser& m_chooser;
    Reveal m_reveal;
    bool m_busy = false;
    QString m_msg;
};

} // namespace vemba::settings
