#pragma once

#include <QString>
#include <QWidget>

namespace vemba {
class Hoverable;
}

namespace vemba::gallery {

class AmberButton;
class TokenLabel;

// Static mock-ups the design gallery shows: drawn fields and buttons, nothing acts.

enum class SetupKind { checking, newAccount, existing, error };

// The vault set-up screen in one of its four states; 480 wide.
class SetupView : public QWidget {
    Q_OBJECT
  public:
    explicit SetupView(SetupKind kind, QWidget* parent = nullptr);
    SetupKind kind() const { return m_kind; }

  private:
    SetupKind m_kind;
};

// The lock screen, 460 x 480, with or without the wrong-passphrase line.
class LockView : public QWidget {
    Q_OBJECT
  public:
    explicit LockView(bool showError, QWidget* parent = nullptr);
};

// The recovery-key screen, 560 wide. Its tick row is the one live control: it flips
// the look of "Continue" and the row's own label.
class RecoveryKitView : public QWidget {
    Q_OBJECT
  public:
    explicit RecoveryKitView(const QString& recoveryKey, QWidget* parent = nullptr);

    bool confirmed() const { return m_confirmed; }
    // What a tap on the tick row does.
    void toggleConfirmed();
    Hoverable* tickRow() const { return m_tickRow; }
    AmberButton* continueButton() const { return m_continue; }

  private:
    bool m_confirmed = false;
    Hoverable* m_tickRow;
    AmberButton* m_continue;
    TokenLabel* m_tickLabel;
};

} // namespace vemba::gallery
