/*
 * Resolves the data folder and creates it; a variable set to an empty string counts as not set.
 */
#include "desk/data_dir.h"

#include <QDir>
#include <QStandardPaths>

namespace vemba {

QString deskDataDir()
{
    QString dir = qEnvironmentVariable("VEMBA_DATA_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/vemba");
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

} // namespace vemba
