#pragma once

#include "model/vemba.h"
#include "model/vemba_repo.h"
#include "ui/dialogs/dialog_chrome.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/qr_code_view.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace vemba {

// The dialog's choices of a link's lifetime.
struct ShareExpiry {
    const char* label;
    std::chrono::seconds ttl;
};
inline constexpr std::array<ShareExpiry, 3> kShareExpiries{{
    {"1 hour", std::chrono::seconds(3600)},
    {"1 day", std::chrono::seconds(86400)},
    {"7 days", std::chrono::seconds(604800)},
}};

// A short text item can travel as a QR code of the text itself.
bool shareQrEligible(const Vemba& item);
// At most 1000 bytes of UTF-8 fit the offline code.
bool shareQrFits(const QString& content);
// "One-time view · " for a one-time link, then "expires Mar 3, 09:05" in local time.
QString shareExpiryLine(const ShareLink& link);

// Shares one item: a QR code of a short text (nothing leaves the device) and an
// end-to-end encrypted link with an expiry and an optional single view, which the
// repository creates. An item tagged "secret" first asks for a confirmation.
class ShareDialog : public DialogCard {
  public:
    ShareDialog(Vemba item, VembaRepo& repo, std::function<void()> onClose, QWidget* parent = nullptr);

    bool gateShown() const { return isSecret() && !m_gatePassed; }
    void passGate();
    int expiryIndex() const { return m_expiryIndex; }
    void setExpiryIndex(int index);
    bool oneTime() const { return m_oneTime; }
    void toggleOneTime();
    bool busy() const { return m_busy; }
    const std::optional<ShareLink>& link() const { return m_link; }
    const std::optional<QString>& errorText() const { return m_error; }
    bool copied() const { return m_copied; }

    void createLink();
    void copyLink();

    // What the body shows now, for checks: its texts top to bottom, and its parts.
    QStringList shownTexts() const;
    QrCodeView* offlineQr() const { return m_offlineQr; }
    QrCodeView* linkQr() const { return m_linkQr; }
    GhostButton* createButton() const { return m_create; }
    GhostButton* copyButton() const { return m_copy; }
    GhostButton* continueButton() const { return m_continue; }

    // The copied label returns after this long (tests shorten it).
    void setCopiedResetMs(int ms) { m_copiedResetMs = ms; }
    // The repository's answer, applied while the dialog is shown.
    void linkCreatedFromTask(std::optional<ShareLink> link, std::optional<QString> error);

  private:
    bool isSecret() const;
    void rebuild();
    void buildGate(QVBoxLayout* column);
    void buildBody(QVBoxLayout* column);
    void addText(QVBoxLayout* column, const QString& text, qreal px, QRgb VembaColors::*color,
                 Qt::Alignment alignment = Qt::AlignLeft);

    Vemba m_item;
    VembaRepo& m_repo;
    std::function<void()> m_onClose;
    QWidget* m_body;
    bool m_gatePassed = false;
    int m_expiryIndex = 1;
    bool m_oneTime;
    bool m_busy = false;
    std::optional<ShareLink> m_link;
    std::optional<QString> m_error;
    bool m_copied = false;
    int m_copiedResetMs = 1600;
    QStringList m_texts;
    QPointer<QrCodeView> m_offlineQr;
    QPointer<QrCodeView> m_linkQr;
    QPointer<GhostButton> m_create;
    QPointer<GhostButton> m_copy;
    QPointer<GhostButton> m_continue;
};

} // namespace vemba
