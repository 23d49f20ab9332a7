#pragma once

#include "platform/running_apps.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace vemba::settings {

// The size row's value text: the stored number and " MB" (also outside 1 to 100).
QString maxSizeText(int mb);

// The blocked keys as chips: sorted, whatever order they were added in.
QStringList blockedChips(const QStringList& blocklist);

// The running-app picker of the blocklist: closed, or open while the running apps are
// read, or open with the list read last. Closing keeps that list; every opening and
// refresh reads the apps again.
class BlockPicker {
  public:
    bool open() const { return m_open; }
    bool loading() const { return m_loading; }
    // "Add app…" and the refresh mark: opens and starts a read; false while a read
    // runs (the refresh mark does nothing then).
    bool startLoading();
    // The read's answer.
    void loaded(QList<RunningApp> apps);
    // "Done".
    void close() { m_open = false; }
    // The apps offered: the last read's entries, in its order, that are not blocked
    // (compared exactly with the stored keys).
    QList<RunningApp> candidates(const QStringList& blocklist) const;

  private:
    bool m_open = false;
    bool m_loading = false;
    QList<RunningApp> m_apps;
};

} // namespace vemba::settings
