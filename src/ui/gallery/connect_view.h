#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;

namespace vemba::gallery {

class ConnectButton;
class TokenLabel;

// The form that opens a vault living on a sync server: the server's address, a device
// token and the vault's passphrase go to the caller, which answers an error text or
// nothing. The form itself does no network work and checks nothing; it shows a busy
// state while the caller works and the caller's error when one comes back.
class ConnectView : public QWidget {
    Q_OBJECT
  public:
    using Connect = std::function<QCoro::Task<std::optional<QString>>(QString url, QString token, QString passphrase)>;

    ConnectView(const QString& initialUrl, const QString& initialToken, Connect onConnect, QWidget* parent = nullptr);
    ~ConnectView() override;

    // What a tap on the button does while idle; nothing while an attempt runs.
    void submit();

    bool busy() const { return m_busy; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    QString buttonLabel() const;
    QLineEdit* urlField() const { return m_url; }
    QLineEdit* tokenField() const { return m_token; }
    QLineEdit* passField() const { return m_pass; }
    QWidget* button() const;

  private:
    QCoro::Task<> run();
    void refresh();

    Connect m_onConnect;
    QLineEdit* m_url;
    QLineEdit* m_token;
    QLineEdit* m_pass;
    QWidget* m_errorRow;
    TokenLabel* m_errorLabel;
    ConnectButton* m_button;
    bool m_busy = false;
    std::optional<QString> m_errorText;
    // An answer that arrives after the view is gone is dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vemba::gallery
