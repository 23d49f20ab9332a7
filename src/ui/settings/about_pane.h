#pragma once

#include "ui/settings/about_services.h"
#include "ui/settings/settings_pane.h"

#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace vemba {

class GhostButton;
class MarkedLine;
class TextBlock;

// The product's own addresses.
struct AboutLinks {
    static QString website() { return QStringLiteral("https://vemba.app"); }
    static QString downloadPage() { return QStringLiteral("https://vemba.app/download"); }
    static QString supportMail() { return QStringLiteral("mailto:support@vemba.app"); }
    static QString privacy() { return website() + QStringLiteral("/legal/privacy"); }
    static QString terms() { return website() + QStringLiteral("/legal/terms"); }
};

// The one line a support request starts with: version, system and device name. It holds
// nothing secret.
QString diagnosticsLine(const QString& appVersion, const QString& osVersion, const QString& deviceName,
                        const QString& computerName);

// The About section of the settings window: name and facts, the manual update check
// with in-place install, the logs folder, the diagnostics line, the privacy statement
// and the links.
class AboutPane : public QWidget {
    Q_OBJECT
  public:
    explicit AboutPane(AboutServices services, QWidget* parent = nullptr);
    ~AboutPane() override;

    // The state the pane draws from.
    const QString& appVersion() const { return m_appVersion; }
    bool checkingUpdate() const { return m_checkingUpdate; }
    const QString& updateMessage() const { return m_updateMessage; }
    const std::optional<UpdateInfo>& updateInfo() const { return m_updateInfo; }
    bool updateFailed() const { return m_updateFailed; }
    bool installing() const { return m_installing; }
    bool copied() const { return m_copied; }

    QCoro::Task<> checkUpdates();
    QCoro::Task<> installUpdate();
    void copyDiagnostics();
    void openLogs();
    void openLicenses();
    QString diagnostics() const;

    // The controls as drawn now, for tests and screenshots.
    GhostButton* checkButton() const { return m_check; }
    GhostButton* copyButton() const { return m_copy; }
    GhostButton* updateNowButton() const { return m_updateNow; }
    GhostButton* downloadPageButton() const { return m_downloadPage; }
    QString versionText() const;
    QString updateLineText() const;
    QString notesText() const;
    bool updateLineShown() const;
    bool notesShown() const;

  private:
    void rebuild();
    bool openUrl(const QString& address) const;

    AboutServices m_services;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QString m_appVersion;
    bool m_checkingUpdate = false;
    QString m_updateMessage;
    std::optional<UpdateInfo> m_updateInfo;
    bool m_updateFailed = false;
    bool m_installing = false;
    bool m_copied = false;

    QString m_versionText;
    GhostButton* m_check = nullptr;
    GhostButton* m_logs = nullptr;
    GhostButton* m_copy = nullptr;
    QWidget* m_updateBlock = nullptr;
    MarkedLine* m_updateLine = nullptr;
    GhostButton* m_updateNow = nullptr;
    GhostButton* m_downloadPage = nullptr;
    TextBlock* m_notes = nullptr;
    class Timers;
    std::unique_ptr<Timers> m_timers;
};

// The licences of the libraries and fonts the app ships, as a page with a back button,
// drawn in the palette of `parent` (the page stack takes it over). Each row opens its
// component's licence text on a page of its own, handed to `pushPage`.
QWidget* makeLicensesPage(const QString& appVersion, std::function<void(QWidget*)> pushPage, QWidget* parent);
// The licence text the build put beside the app for one component. Only a plain file of at
// most kMaxBytes is read, opened so that a file that would keep the reader waiting (a pipe
// in its place) is refused at once: the page is drawn on the window's thread.
struct LicenceText {
    static constexpr qint64 kMaxBytes = qint64(1) << 20;
    enum class State { found, missing, tooLarge, unreadable };
    State state = State::missing;
    QString text; // when found
};
// For component `id` ("qt", "sqlite", …).
LicenceText licenceText(const QString& id);

namespace settings {

// The About section of the settings window: the pane above on the window's services,
// with the version the window loaded when it opened.
class AboutSettingsPane final : public SettingsPane {
    Q_OBJECT
  public:
    explicit AboutSettingsPane(SettingsView& view) : SettingsPane(view) {}
    AboutPane* pane() const { return m_pane; }

  protected:
    void build(QVBoxLayout* column) override;

  private:
    AboutPane* m_pane = nullptr;
};

} // namespace settings
} // namespace vemba
