#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vemba::onboarding {

// The saved kit: the warning line, a blank line, then the kit text, as UTF-8.
QByteArray kitFileBytes(const QString& kitText);

// Writes the kit file into `folder` as "vemba-recovery-kit.txt", or, when a file of that
// name is there, "vemba-recovery-kit (2).txt" and so on: the kit is the vault key, so
// an existing file is never replaced and the new one is readable by its owner only.
// A missing folder is made first. Answers the path written, or nothing when no file could
// be made; then `why` (when given) says why and where, in the user's words.
std::optional<QString> saveKitFile(const QString& folder, const QByteArray& bytes, QString* why = nullptr);

} // namespace vemba::onboarding
