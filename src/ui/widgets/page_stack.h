#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <functional>

namespace vemba {

// The navigator of a window with drill-in pages: a root page that always stays, and
// full pages pushed over it, the newest shown. A page leaves by pop(), by close(page)
// or by the back button of its DrillShell frame; each way runs the page's onClosed
// once and deletes the page later, so a handler that closed its own page may finish.
class PageStack : public QStackedWidget {
    Q_OBJECT
  public:
    explicit PageStack(QWidget* root, QWidget* parent = nullptr);
    ~PageStack() override;

    QWidget* root() const { return m_root; }
    // Shows `page` over the others; the stack takes it. `onClosed` runs when it leaves.
    void push(QWidget* page, std::function<void()> onClosed = {});
    // Closes the newest page; false when only the root is left (Escape then goes on).
    bool pop();
    // Closes `page` and every page pushed after it; false when it is not a pushed page.
    bool close(QWidget* page);
    // Pages over the root.
    int depth() const { return int(m_pages.size()); }
    QWidget* top() const { return m_pages.isEmpty() ? m_root : m_pages.last().page; }

  signals:
    // After a page left (it is deleted later).
    void pageClosed(QWidget* page);

  private:
    struct Entry {
        QWidget* page;
        std::function<void()> onClosed;
    };
    void onRemoved();

    QWidget* m_root;
    QList<Entry> m_pages;
    bool m_closing = false;
};

// The stack `w` sits in (the nearest one above it), or null.
PageStack* pageStackOf(const QWidget* w);

} // namespace vemba
