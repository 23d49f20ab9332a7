#include "search/text_transforms.h"

namespace vemba {

QString singleLine(const QString& text)
{
    // QString::simplified folds exactly the runs of QChar::isSpace and trims.
    return text.simplified();
}

QString titleCase(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool wordStart = true;
    for (const QChar c : text) {
        if (c.isLetter()) {
            // Case mapping of one letter may give several (the sharp s upper-cases to SS).
            const QString one(c);
            out += wordStart ? one.toUpper() : one.toLower();
            wordStart = false;
            continue;
        }
        out += c;
        if (c.isSpace())
            wordStart = true;
    }
    return out;
}

QString lowerCase(const QString& text)
{
    return text.toLower();
}

QString upperCase(const QString& text)
{
    return text.toUpper();
}

} // namespace vemba
