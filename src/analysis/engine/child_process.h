#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace mull {

// One helper program run to its end: always an argument vector (never a shell), a
// time-out and a cap on what it may print.
struct ChildLimits {
    int timeoutMs = 30'000;
    qint64 maxOutputBytes = 8 * 1024 * 1024;
};

// Standard output of a program that exited with code 0 within the limits; nothing when
// it could not start, failed, ran too long or printed more than the cap. Standard error
// is dropped.
std::optional<QByteArray> runChild(const QString& program, const QStringList& args, const ChildLimits& limits = {});

} // namespace mull
