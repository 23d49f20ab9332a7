#pragma once

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace vemba::testing {

// Up to `maxPieces` pieces drawn at random and joined: short texts on which a plain
// pattern and what stands for it can be compared.
inline QString randomText(QRandomGenerator& rng, const QStringList& pieces, int maxPieces)
{
    QString s;
    const int count = int(rng.bounded(maxPieces + 1));
    for (int i = 0; i < count; ++i)
        s += pieces[int(rng.bounded(qsizetype(pieces.size())))];
    return s;
}

} // namespace vemba::testing
