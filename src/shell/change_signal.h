#pragma once

#include <QList>
#include <functional>
#include <utility>

namespace vemba {

// An observable value the root view hands to the popup: listeners hear of every
// change, never of a write that leaves the value as it was.
template <typename T> class ChangeSignal {
  public:
    using ListenerId = int;

    explicit ChangeSignal(T initial = T{}) : m_value(std::move(initial)) {}
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    const T& value() const { return m_value; }
    void set(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        // A listener may remove itself (or another) while being told.
        const auto listeners = m_listeners;
        for (const auto& [id, fn] : listeners)
            if (isListening(id))
                fn();
    }

    ListenerId listen(std::function<void()> listener)
    {
        m_listeners.append({++m_lastId, std::move(listener)});
        return m_lastId;
    }
    void unlisten(ListenerId id)
    {
        m_listeners.removeIf([id](const auto& entry) { return entry.first == id; });
    }
    void clearListeners() { m_listeners.clear(); }

  private:
    bool isListening(ListenerId id) const
    {
        for (const auto& entry : m_listeners)
            if (entry.first == id)
                return true;
        return false;
    }

    T m_value;
    ListenerId m_lastId = 0;
    QList<std::pair<ListenerId, std::function<void()>>> m_listeners;
};

// A counter that only grows; the popup reacts to each bump, not to the number.
class ChangeCounter : public ChangeSignal<int> {
  public:
    void bump() { set(value() + 1); }
};

} // namespace vemba
