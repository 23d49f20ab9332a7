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
// Answers the path written, or nothing when the folder is missing or no file could be
// made.
std::optional<QString> saveKitFile(const QString& folder, const QByteArray& bytes);

} // namespace vemba::onboarding
