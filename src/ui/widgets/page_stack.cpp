#include "ui/widgets/page_stack.h"

namespace vemba {

PageStack::PageStack(QWidget* root, QWidget* parent) : QStackedWidget(parent), m_root(root)
{
    addWidget(root);
    // A page taken out by other code (a frame's own back button) counts as closed too.
    connect(this, &QStackedWidget::widgetRemoved, this, [this] { onRemoved(); });
}

PageStack::~PageStack()
{
    // Closing the window is no user leaving a page: nothing more runs.
    m_closing = true;
}

void PageStack::push(QWidget* page, std::function<void()> onClosed)
{
    m_pages.append({page, std::move(onClosed)});
    addWidget(page);
    setCurrentWidget(page);
}

bool PageStack::pop()
{
    if (m_pages.isEmpty())
        return false;
    return close(m_pages.last().page);
}

bool PageStack::close(QWidget* page)
{
    int at = -1;
    for (int i = 0; i < m_pages.size(); ++i)
        if (m_pages[i].page == page)
            at = i;
    if (at < 0)
        return false;
    while (m_pages.size() > at)
        removeWidget(m_pages.last().page); // onRemoved does the rest
    return true;
}

void PageStack::onRemoved()
{
    if (m_closing)
        return;
    // Newest first, so a page's handler sees the pages it pushed already gone.
    for (int i = int(m_pages.size()) - 1; i >= 0; --i) {
        QWidget* page = m_pages[i].page;
        if (indexOf(page) >= 0)
            continue;
        std::function<void()> onClosed = std::move(m_pages[i].onClosed);
        m_pages.removeAt(i);
        page->hide();
        page->deleteLater();
        setCurrentWidget(top());
        if (onClosed)
            onClosed();
        emit pageClosed(page);
    }
}

PageStack* pageStackOf(const QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* stack = qobject_cast<PageStack*>(p))
            return stack;
    return nullptr;
}

} // namespace vemba
