#include "ui/popup/logic/key_names.h"

namespace vemba {

const QList<KeyName>& keyNames()
{
    static const QList<KeyName> names = {
        {QChar(0x2318), QStringLiteral("Ctrl")},  // command
        {QChar(0x2303), QStringLiteral("Ctrl")},  // control
        {QChar(0x2325), QStringLiteral("Alt")},   // option
        {QChar(0x21E7), QStringLiteral("Shift")}, // shift
    };
    return names;
}

namespace {

const KeyName* nameOf(QChar c)
{
    for (const KeyName& k : keyNames())
        if (k.symbol == c)
            return &k;
    return nullptr;
}

} // namespace

QString localKeys(QStringView text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const KeyName* k = nameOf(text[i]);
        if (!k) {
            out += text[i];
            continue;
        }
        out += k->name;
        // A key follows: the chord reads "Ctrl+F". A dash or a space already parts
        // the name from what follows ("Ctrl-click").
        const bool keyFollows = i + 1 < text.size() && text[i + 1] != QLatin1Char('-') && !text[i + 1].isSpace();
        if (keyFollows)
            out += QLatin1Char('+');
    }
    return out;
}

} // namespace vemba
