#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace vemba {

// The modifier keys as this desktop names them. Texts are written with the compact key
// symbols ("⌘F", "⌘-click"); what the user reads is the key that works here: the
// command key is Ctrl, Option is Alt.
struct KeyName {
    QChar symbol;
    QString name;
};
const QList<KeyName>& keyNames();

// `text` with every key symbol spelled out: a symbol before a key joins it with "+"
// ("⌘F" -> "Ctrl+F", "⇧⌘Z" -> "Shift+Ctrl+Z"); before a dash, a space or at the end it
// is just the name ("⌘-click" -> "Ctrl-click"). Other text stays as it is.
QString localKeys(QStringView text);

} // namespace vemba
