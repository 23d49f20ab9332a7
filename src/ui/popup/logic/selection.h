#pragma once

#include "model/vemba.h"

#include <QList>

namespace vemba::popup {

// The multi-selection: items keyed by uid, in the order they were selected.
class Selection {
  public:
    bool contains(const QString& uid) const { return indexOf(uid) >= 0; }
    // An item already selected keeps its place.
    void add(const Vemba& item)
    {
        if (!contains(item.uid))
            m_items.append(item);
    }
    void toggle(const Vemba& item)
    {
        const qsizetype i = indexOf(item.uid);
        if (i >= 0)
            m_items.removeAt(i);
        else
            m_items.append(item);
    }
    void clear() { m_items.clear(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    int size() const { return int(m_items.size()); }
    const QList<Vemba>& items() const { return m_items; }

  private:
    qsizetype indexOf(const QString& uid) const
    {
        for (qsizetype i = 0; i < m_items.size(); ++i)
            if (m_items[i].uid == uid)
                return i;
        return -1;
    }
    QList<Vemba> m_items;
};

} // namespace vemba::popup
