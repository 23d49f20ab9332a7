#pragma once

#include <QMap>
#include <QString>

namespace vemba {

// Items per tag name, machine tags and user tags apart, keyed by the tag text exactly
// as stored.
struct TagFrequencies {
    QMap<QString, int> machine;
    QMap<QString, int> user;
};

} // namespace vemba
