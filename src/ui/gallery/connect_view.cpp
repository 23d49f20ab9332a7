/*
 * Shows a form for a URL, a token and a passphrase and runs one connection attempt at a time. The
 * button and the Enter key both go through submit(), which refuses while an attempt runs, and
 * run() then awaits the caller's connect function. Its answer, or the message of an exception,
 * becomes the error text; no answer means no error. Two members, the busy flag and the error text,
 * decide what refresh() draws. The view may be destroyed during the wait, so a shared flag
 * outlives it and tells the coroutine to stop.
 */
#include "ui/gallery/connect_view.h"

#include "core/error.h"
#include "theme/vemba_theme.h"
#include "ui/gallery/gallery_parts.h"
#include "ui/widgets/fonts.h"
#include "ui/widgets/paint.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace vemba::gallery {

namespace {

// Both palettes draw the form's shadow in this one colour.
constexpr QRgb kFormShadow = 0x99140E04;
const QString kBadState = QStringLiteral("Bad state: ");

// One input of the form: a rounded box around a line edit that has no frame of its own.
// `focused` is a drawn state only; it does not follow the keyboard focus.
class FieldBox : public QWidget {
  public:
    // Takes over the given input by making itself the parent, so callers can create the line edit
    // without one.
    FieldBox(QLineEdit* input, bool focused, std::optional<char32_t> leading, bool mono, bool obscure, QWidget* parent)
        : QWidget(parent), m_input(input), m_focused(focused), m_leading(leading)
    {
        setFixedHeight(44);
        auto* layout = new QHBoxLayout(this);
        // A leading glyph is painted from x = 14 to 30, so a left margin of 40 keeps the text 10
        // clear of it; without a glyph the text starts at 14.
        layout->setContentsMargins(m_leading ? 40 : 14, 0, 14, 0);
        input->setParent(this);
        input->setFrame(false);
        input->setFont(mono ? monoFont(13) : sansFont(13.5));
        if (obscure)
            input->setEchoMode(QLineEdit::Password);
        layout->addWidget(input);
    }

  protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // The theme is looked up on show, when the box is in its final parent chain, and connected
        // once. If none is found, the next show tries again.
        if (!m_theme) {
            m_theme = VembaTheme::nearest(this);
            if (m_theme)
                connect(m_theme, &VembaTheme::colorsChanged, this, [this] { restyle(); });
        }
        restyle();
    }

    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A stroke is centred on its path, so the inset is half its width: 1 for the 2 wide line,
        // 0.5 for the 1 wide one. That keeps the border from being clipped at the widget's edge.
        const qreal inset = m_focused ? 1 : 0.5;
        fillRounded(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10, tokenColor(c.card),
                    tokenColor(m_focused ? c.accent : c.borderStrong), m_focused ? 2 : 1);
        if (m_leading)
            drawGlyph(p, QRectF(14, 0, 16, height()), *m_leading, 16, tokenColor(c.textMuted));
    }

  private:
    // The style sheet holds fixed colour values, so it has to be written again whenever the
    // palette changes. The box itself reads its colours while painting and needs only the
    // update().
    void restyle()
    {
        const VembaColors& c = colorsOf(this);
        // The caret takes the text colour in Qt's line edit; the selection shows the accent.
        m_input->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; "
                           "selection-background-color: %2; selection-color: %3; "
                           "lineedit-password-character: 8226; }")
                .arg(tokenColor(c.text).name(), tokenColor(c.accent).name(), tokenColor(c.onAccent).name()));
        update();
    }

    QLineEdit* m_input;
    bool m_focused;
    std::optional<char32_t> m_leading;
    QPointer<VembaTheme> m_theme;
};

} // namespace

// The full-width accent button; it keeps its look while busy but has no action then.
class ConnectButton : public Hoverable {
  public:
    // Painting does not depend on a busy state; ConnectView switches the action on and off through
    // the tap handler.
    explicit ConnectButton(QWidget* parent) : Hoverable(parent) { setFixedHeight(44); }
    void setLabel(const QString& label)
    {
        m_label = label;
        update();
    }
    const QString& label() const { return m_label; }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        const VembaColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        fillRounded(p, QRectF(rect()), 10, tokenColor(c.accent));
        p.setFont(sansFont(14, 600));
        p.setPen(tokenColor(c.onAccent));
        p.drawText(QRectF(rect()), Qt::AlignCenter, m_label);
    }

  private:
    QString m_label;
};

ConnectView::ConnectView(const QString& initialUrl, const QString& initialToken, Connect onConnect, QWidget* parent)
    : QWidget(parent), m_onConnect(std::move(onConnect))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new MockFrame(480, std::nullopt, this);
    frame->setShadow(kFormShadow);
    outer->addWidget(frame);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(36, 32, 36, 32);
    inner->setSpacing(0);
    frame->content()->addLayout(inner);

    inner->addWidget(new Wordmark(20, 14, frame));
    inner->addSpacing(24);
    inner->addWidget(title(QStringLiteral("Connect to your vault"), frame));
    inner->addSpacing(8);
    inner->addWidget(
        subtitle(QStringLiteral("Paste a Worker URL + device token. The passphrase never leaves this device."), frame));
    inner->addSpacing(22);

    m_url = new QLineEdit(initialUrl);
    m_token = new QLineEdit(initialToken);
    m_pass = new QLineEdit;
    // Adds label, box and gaps in one fixed rhythm, so the fields stack in the order of the calls
    // below.
    const auto field = [&](const QString& label, QWidget* box) {
        inner->addWidget(fieldLabel(label, frame));
        inner->addSpacing(6);
        inner->addWidget(box);
        inner->addSpacing(14);
    };
    field(QStringLiteral("Worker URL"), new FieldBox(m_url, false, std::nullopt, true, false, frame));
    field(QStringLiteral("Device token"), new FieldBox(m_token, false, std::nullopt, true, true, frame));
    // The passphrase starts empty, while the URL and token can be prefilled by the caller. It is
    // the one box drawn in the focused style.
    field(QStringLiteral("Encryption passphrase"), new FieldBox(m_pass, true, char32_t(0xE4A3), false, true, frame));

    m_errorRow = new QWidget(frame);
    auto* error = new QHBoxLayout(m_errorRow);
    // The gap to the button is part of the row's own margin, so it disappears together with the
    // row when there is no error.
    error->setContentsMargins(0, 0, 0, 14);
    error->setSpacing(8);
    error->addWidget(new GlyphLabel(0xE084, 14, &VembaColors::dangerText, m_errorRow), 0, Qt::AlignTop);
    m_errorLabel = new TokenLabel(QString(), sansFont(13), &VembaColors::dangerText, m_errorRow,
                                  Qt::AlignLeft | Qt::AlignTop, true);
    error->addWidget(m_errorLabel, 1);
    inner->addWidget(m_errorRow);

    m_button = new ConnectButton(frame);
    inner->addWidget(m_button);
    // Enter in any field is a tap on the button.
    for (QLineEdit* edit : {m_url, m_token, m_pass})
        connect(edit, &QLineEdit::returnPressed, this, [this] { submit(); });
    // Sets the first label and tap action and hides the error row; without it the button would be
    // blank and do nothing.
    refresh();
}

// A run() still waiting for its answer holds the same flag and reads it when it resumes.
ConnectView::~ConnectView()
{
    *m_alive = false;
}

QWidget* ConnectView::button() const
{
    return m_button;
}

QString ConnectView::buttonLabel() const
{
    return m_button->label();
}

void ConnectView::refresh()
{
    m_button->setLabel(m_busy ? QStringLiteral("Connecting\u2026") : QStringLiteral("Connect & decrypt"));
    // An empty handler takes the action off the button during an attempt, and the other branch
    // puts it back afterwards.
    if (m_busy)
        m_button->setOnTap({});
    else
        m_button->setOnTap([this] { submit(); });
    m_errorLabel->setText(m_errorText.value_or(QString()));
    // Visibility follows whether there is an error at all, not its length: an empty message still
    // shows the row with its glyph.
    m_errorRow->setVisible(m_errorText.has_value());
}

void ConnectView::submit()
{
    // The fields stay usable during an attempt, so Enter can still arrive here even though the
    // button has lost its action.
    if (m_busy)
        return;
    // A QCoro task starts running when called and goes on after its Task object is dropped, so the
    // result need not be kept.
    run();
}

// Carries one attempt from reading the fields to showing the outcome. Everything up to the
// co_await runs inside submit(); the rest runs when the answer arrives.
QCoro::Task<> ConnectView::run()
{
    // Set before the first point where the coroutine can suspend, so a second submit in the
    // meantime is turned away.
    m_busy = true;
    m_errorText.reset();
    refresh();
    const QString url = m_url->text().trimmed();
    const QString token = m_token->text().trimmed();
    // Not trimmed, unlike the URL and token: spaces at the ends of a passphrase may be part of it.
    const QString passphrase = m_pass->text();
    // The copy lives in the coroutine's own frame, so the flag can still be read after the view
    // and its member are gone.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<QString> answer;
    try {
        // The call sits inside the try as well, so an exception thrown before any waiting ends up
        // as error text just like one thrown during it.
        QCoro::Task<std::optional<QString>> attempt = m_onConnect(url, token, passphrase);
        answer = co_await std::move(attempt);
    }
    catch (const VembaError& e) {
        answer = e.message();
    }
    catch (const std::exception& e) {
        answer = QString::fromUtf8(e.what());
    }
    // From the co_await on, members may be used only after this check; if the view is gone, the
    // answer is dropped.
    if (!*alive)
        co_return;
    m_busy = false;
    // Takes the technical prefix off before display: "Bad state: closed" becomes "closed", and
    // other texts stay as they are.
    if (answer && answer->startsWith(kBadState))
        *answer = answer->mid(kBadState.size());
    m_errorText = answer;
    refresh();
}

} // namespace vemba::gallery
