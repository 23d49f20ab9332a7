#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

namespace vemba {

// Which banners stand above the popup.
struct BannerRules {
    bool verify = false; // confirm the account e-mail
    bool demo = false;   // sample data: create a vault

    // The e-mail banner while the server refuses uploads for an unconfirmed address and
    // it was not dismissed in this run; the demo banner while sample items show, no
    // account is bound and it was never dismissed.
    static BannerRules of(bool emailUnverified, bool verifyDismissed, bool isDemo, bool demoNudgeDismissed);
    bool any() const { return verify || demo; }
};

struct BannerSpec {
    char32_t icon = 0;
    QString message;
    QString action;
    std::function<void()> onAction;
    std::function<void()> onDismiss;
};

inline const QString kVerifyMessage =
    QStringLiteral("Confirm your email to start syncing. Local use is unaffected.");
inline const QString kDemoMessage =
    QStringLiteral("This is sample data. Create your vault to keep things for real.");

// One strip: the icon, the message, a text button and a close button.
class Banner : public QWidget {
    Q_OBJECT
  public:
    explicit Banner(BannerSpec spec, QWidget* parent = nullptr);
    const BannerSpec& spec() const { return m_spec; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    BannerSpec m_spec;
};

// The banners, top to bottom; an empty list shows nothing.
class BannerColumn : public QWidget {
    Q_OBJECT
  public:
    explicit BannerColumn(QWidget* parent = nullptr);
    void setBanners(QList<BannerSpec> banners);
    QList<Banner*> banners() const { return m_banners; }

  private:
    QList<Banner*> m_banners;
};

} // namespace vemba
