#pragma once

#include "ui/account/logic/connect_form.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QNetworkAccessManager;

namespace vemba {

class GhostButton;
class TextBlock;

// What the dialog asks of its caller: the hosted sign-in, or a connect to the own server
// that answers nothing on success and the error text otherwise.
struct ConnectCallbacks {
    std::function<void()> onHosted;
    std::function<QCoro::Task<std::optional<QString>>(QString serverUrl, QString passphrase,
                                                      std::optional<QString> enrollmentSecret)>
        onSelfHost;
};

// Where this device syncs: the hosted service or the user's own server, whose address,
// passphrase and optional enrollment secret the second page collects.
class ConnectDialog : public QWidget {
    Q_OBJECT
  public:
    ConnectDialog(ConnectCallbacks callbacks, QNetworkAccessManager& nam, QWidget* parent = nullptr);

    int page() const { return m_page; }
    bool hostedChosen() const { return m_hosted; }
    connectform::Health health() const { return m_health; }
    const std::optional<QString>& error() const { return m_error; }
    bool connecting() const { return m_connecting; }
    bool advancedOpen() const { return m_advanced; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* passphraseField() const { return m_passphrase; }
    QLineEdit* secretField() const { return m_secret; }
    QString shownWarning() const;

    void choose(bool hosted);
    // The own server's page with this address filled in, as a server's link brings it.
    void startOnServer(const QString& address);
    // A later server's link while the dialog is open: its page shows that address, and a
    // passphrase typed for another address goes. Nothing changes while a connect runs.
    void takeLinkAddress(const QString& address);
    void next();
    void back();
    void test();
    void connectServer();
    void toggleAdvanced();
    void cancel();

    QSize sizeHint() const override;

  signals:
    // The dialog ends; `hosted`: the hosted sign-in was chosen.
    void finished(bool hosted);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QCoro::Task<> runTest(std::optional<QString> url);
    void addressEdited();
    QCoro::Task<> runConnect(connectform::Submit submit);
    void refresh();
    QWidget* buildChooser();
    QWidget* buildForm();

    ConnectCallbacks m_callbacks;
    QNetworkAccessManager& m_nam;
    int m_page = 0;
    bool m_hosted = true;
    bool m_advanced = false;
    bool m_connecting = false;
    std::optional<QString> m_error;
    connectform::Health m_health = connectform::Health::unknown;
    // The address the shown health belongs to.
    std::optional<QString> m_testedUrl;
    // The address a server's link filled in.
    std::optional<QString> m_linkAddress;

    QWidget* m_chooser = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_hostedTile = nullptr;
    QWidget* m_ownTile = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_passphrase = nullptr;
    QLineEdit* m_secret = nullptr;
    QWidget* m_secretSection = nullptr;
    QLabel* m_advancedLabel = nullptr;
    TextBlock* m_linkLine = nullptr;
    QLabel* m_healthDot = nullptr;
    QLabel* m_healthText = nullptr;
    QLabel* m_warning = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorText = nullptr;
    GhostButton* m_test = nullptr;
    GhostButton* m_back = nullptr;
    GhostButton* m_connect = nullptr;
};

// Opens the dialog over `anchor`'s window and completes when it has closed (after a hosted
// choice, once onHosted has run), answering true. With `serverAddress` it opens on the own
// server's page with that address. One dialog is open at a time: while one is, a call
// hands it `serverAddress` and answers false at once.
QCoro::Task<bool> showConnectDialog(QWidget* anchor, QNetworkAccessManager& nam, ConnectCallbacks callbacks,
                                    std::optional<QString> serverAddress = std::nullopt);

} // namespace vemba
