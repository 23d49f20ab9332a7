#pragma once

#include <QString>
#include <QStringList>

namespace vemba {

// The tag names detectTags can emit, in their fixed order; an item's tagger-owned
// machine tags are those in this list.
const QStringList& heuristicTags();

// The tags of a text, in rule order. Pure and never fails.
QStringList detectTags(const QString& text);

} // namespace vemba
