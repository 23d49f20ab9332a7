#pragma once

#include "search/passphrase_strength.h"
#include "theme/tokens.h"

#include <QLineEdit>
#include <QWidget>

class QToolButton;

namespace vemba {

class TextBlock;

// The input in which a user chooses a new passphrase: hidden or shown, a live strength
// meter, a warning for weak ones and a button that fills in a generated passphrase.
// The host owns both line edits (the passphrase and its confirmation), reads and
// compares them itself; the field never validates, submits or deletes them.
class VaultPassphraseField : public QWidget {
    Q_OBJECT
  public:
    // `controller` is placed inside the field while it lives and handed back (without
    // a parent) when the field goes; `confirmController` stays where the host put it.
    VaultPassphraseField(QLineEdit* controller, QLineEdit* confirmController, const QString& hint,
                         QWidget* parent = nullptr);
    ~VaultPassphraseField() override;

    bool obscured() const { return m_obscured; }
    void setObscured(bool obscured);
    // Replaces the passphrase with a suggestion, empties the confirmation, reveals it.
    void suggest();
    PassphraseStrength strength() const { return m_strength; }
    bool meterShown() const;
    bool warningShown() const;
    // The meter's label as shown.
    QString shownBandLabel() const;
    QToolButton* eyeButton() const { return m_eye; }
    QWidget* suggestButton() const { return m_suggest; }

  private:
    void refresh();

    QLineEdit* m_edit;
    QLineEdit* m_confirm;
    QToolButton* m_eye;
    QWidget* m_meter;
    QWidget* m_suggest;
    TextBlock* m_warning;
    PassphraseStrength m_strength;
    bool m_obscured = true;
};

// The meter's label and colour for a band.
QString bandLabel(PassphraseBand band);
QRgb bandColor(const VembaColors& colors, PassphraseBand band);

} // namespace vemba
